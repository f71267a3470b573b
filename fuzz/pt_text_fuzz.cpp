// The project texts of the panorama tools: reading, the size queries, and both projections.
#include "fuzz_target.h"

#include "pt_cal.h"

#include <sstream>

std::vector<std::string> fuzz_seeds() {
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
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    qvs::pt_cal model;
    qvs::read_pt_project(in, model);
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
