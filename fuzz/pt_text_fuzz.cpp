// The project texts of the panorama tools: reading within its bounds, the size queries, and both projections.
#include "fuzz_target.h"

#include "pt_cal.h"
#include "text_fields.h"

#include <sstream>

std::vector<std::string> fuzz_seeds() {
    std::string nine_cameras, ten_panoramas;
    for (int i = 0; i < 9; ++i) nine_cameras += "i w3840 h2160 f2 v190 y" + std::to_string(40 * i) + "\n";
    for (int i = 0; i < 10; ++i) ten_panoramas += "p w8000 h4000 f2 v360\n";
    return {
        "# script file for ptStitcher created by ptGui 10.0\r\np w8000 h4000 f2 v360\r\n"
        "i w4000 h3000 f2 v190 y0 p0 r0 a0.01 b-0.02 c0.01 d10 e-5 g0 t0 n\"cam 0.jpg\"\r\n"
        "i w4000 h3000 f2 v=0 y90 p0 r0 a=0 b=0 c=0 d=0 e=0 g=0 t=0 C100,3900,0,3000 n\"cam 1.jpg\"\r\n",
        "p w2000 h1000 f2 v360\ni w1920 h1080 f0 v90 y-45 p10 r5\n",
        "i w1e10 h3000 f2 v90\n",
        "i w4000 h3000 f2 v-90\n",
        "i w4000 h3000 f2 v90 C3900,100,0,3000\n",
        "i w4000 n\"unclosed h3000 f3 v180\n",
        "i v=0\n",
        "i f1\n",
        // Sizes claimed beyond the largest sensor (refused) and at it (kept), a panorama of any size.
        "p w1e9 h1e9 f2 v360\ni w32768 h32768 f2 v180\n",
        "i w16384 h16384 f2 v180\ni w16385 h16384 f2 v180\n",
        "i w1e300 h1e300 f2 v180 C0,1e300,0,1e300\n",
        "i w3840 h2160 f2 v190 C-1e9,1e9,-1e9,1e9\n",
        // Nine image lines (the ninth kept, reading stops), ten panorama lines, a line past the bound.
        nine_cameras,
        ten_panoramas,
        "i w4000 h3000 f2 v190 n\"" + std::string(70000, 'x') + "\"\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    qvs::pt_cal model;
    const qvs::model_code read = qvs::read_pt_project(in, model);
    // A text read whole claims no sensor larger than the largest, and no more than nine (the count
    // check refuses the ninth).
    if (read == qvs::model_code::ok) {
        FUZZ_CHECK(model.size() <= 9);
        for (const qvs::pt_camera& camera : model.pt_cameras)
            FUZZ_CHECK(!(camera.image_size(0) > qvs::largest_sensor_side) &&
                       !(camera.image_size(1) > qvs::largest_sensor_side));
    }
    const std::size_t n = std::min<std::size_t>(model.size(), 8);
    for (std::size_t id = 0; id <= n; ++id) {
        model.cam_width(id);
        model.cam_height(id);
        qvs::point_block block;
        block[0] = Eigen::MatrixXd(3, 3);
        block[0] << 0, 0, 1, 0.5, 0.1, 0.8, -1, 0, 0.01;
        std::vector<qvs::point_block> images;
        model.world_to_image({block}, id, images);
        Eigen::MatrixXd pixels(3, 2), world;
        pixels << 0, 0, 1920, 1080, 3840, 2160;
        model.image_to_world(world, pixels, id);
    }
    return 0;
}
