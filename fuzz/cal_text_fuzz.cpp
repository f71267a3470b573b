// The system's calibration text: reading, the per-sensor queries, and both
// projections (directions to pixels and pixels back to the sphere).
#include "fuzz_target.h"

#include "tarvel_cal_file.h"

#include <sstream>

std::vector<std::string> fuzz_seeds() {
    // The sensor fields every seed shares; each seed appends the value of L and a line end.
    // Together the seeds cover one and two sensors, CRLF and LF line ends, lines with only a few
    // keys, huge and NaN values, and an unknown key.
    const std::string sensor = "C_0:1920 C_1:1080 C_2:1 A_th:0 A_ph:0 H_0:1 H_1:0 H_2:0 V_0:0 V_1:1 V_2:0 "
                               "O_th:0 O_ph:0 rho_0:1000 rho_1:0 rho_2:0 L:";
    return {
        "Width:3840 Height:2160 Lens:1 Hfov:190\r\n" + sensor + "0 LAMBDA:1\r\n",
        "Width:3840 Height:2160 Lens:2 Hfov:120.5\n" + sensor + "1\nWidth:1920 Height:1080 Lens:0 Hfov:90\n" + sensor +
            "-0.5\n",
        "Hfov:1e10\nC_0:1\n",
        "Hfov:1e39 Width:99999999999 Lens:1\nL:nan rho_0:-0\n",
        "Lens:3\n",
        "Other:1\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    qvs::tarvel_cal_file file(1.0f);
    qvs::read_cal_text(in, file.models, file.camera_infos, qvs::unknown_key_policy::report);
    // Caps the queries at eight sensors. The loop runs to n inclusive, so one id past the last
    // sensor is also queried, or id 0 when nothing was read.
    const std::size_t n = std::min<std::size_t>(file.size(), 8);
    for (std::size_t id = 0; id <= n; ++id) {
        file.cam_width(id);
        file.cam_height(id);
        file.cam_lens(id);
        file.cam_hfov(id);
        qvs::point_block block;
        block[0] = Eigen::MatrixXd(3, 3);
        // Eigen's comma initializer fills row by row, so the rows are (0,0,1), (0.5,0.1,0.8) and
        // (-1,0,0.01).
        block[0] << 0, 0, 1, 0.5, 0.1, 0.8, -1, 0, 0.01;
        std::vector<qvs::point_block> images;
        file.world_to_image({block}, id, images);
        Eigen::MatrixXd pixels(3, 2), world;
        // Filled row by row: the origin, then (1920,1080) and (3840,2160), the picture sizes the
        // seeds use.
        pixels << 0, 0, 1920, 1080, 3840, 2160;
        file.image_to_world(world, pixels, id);
    }
    return 0;
}
