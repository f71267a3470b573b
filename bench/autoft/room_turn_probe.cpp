// Measuring program: the joint tuning in the room of the room tests, for a texture, a texture
// seed and an error pattern given on the command line, against the truth: per camera the
// corrections' residual (yaw, pitch, roll in 1/100 degree, the record's own step), the three
// deviations the log states and whether the answer came at the first scale or measured again.
// Over several seeds and patterns it tells a bias (a sign kept across textures) from a scene's
// own measuring error (a sign kept across the error patterns of one texture only); the rounding
// to the record's step averages out over runs. Writes its pictures into the current folder;
// ROOM_PROBE_LOG set: the tuning's log to the error stream.
#include "joint_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const qvs_scene::turns_t patterns[] = {
    {},
    {{0, 0, 0}, {30, -35, 40}, {-40, 30, -30}, {35, 40, 30}},
    {{0, 0, 0}, {-25, 40, -30}, {45, -30, 35}, {-30, -40, -25}},
    {{0, 0, 0}, {40, 25, 20}, {-30, -45, 40}, {20, 35, -45}},
    {{0, 0, 0}, {-35, -30, -35}, {25, 45, 25}, {-45, -25, 35}},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s rich|gravel SEED PATTERN(0-4) [SCALE]\n", argv[0]);
        return 2;
    }
    const bool gravel = std::strcmp(argv[1], "gravel") == 0;
    const unsigned seed = unsigned(std::strtoul(argv[2], nullptr, 10));
    const int pattern = std::atoi(argv[3]);
    if (pattern < 0 || pattern > 4) return 2;
    qvs_scene::panorama_setup pano = qvs_scene::small_rig();
    pano.stitch_distance = 4.0f;
    qvs_scene::joint_rig_options options;
    options.texture = gravel ? qvs_scene::texture_kind::gravel : qvs_scene::texture_kind::rich;
    options.texture_seed = seed;
    options.room_half = {2400, 1400, 2000};
    options.room_centre = {500, 200, -400};
    if (argc > 4) options.scale = std::atof(argv[4]);
    const qvs_scene::turns_t& errors = patterns[pattern];
    const std::string name = std::string("room_") + argv[1] + "_" + argv[2] + "_" + argv[3];
    const qvs_scene::joint_run r = qvs_scene::run_joint(name, pano, errors, options);
    if (std::getenv("ROOM_PROBE_LOG")) std::fputs(r.log.c_str(), stderr);
    const bool again = r.log.find("measuring again at scale") != std::string::npos;
    for (int i = 1; i < 4; ++i) {
        const auto e = size_t(i) < errors.size() ? errors[size_t(i)] : std::array<double, 3>{0, 0, 0};
        double within[3] = {NAN, NAN, NAN};
        qvs_scene::stated_within(r.log, i, within);
        std::printf("%s seed %u pattern %d code %d %s %.1f s camera %d residual %+d %+d %+d within %.4f %.4f %.4f\n",
                    argv[1], seed, pattern, r.result.code, again ? "again" : "first", r.seconds, i,
                    int(r.result.adjust[i].s32Yaw - e[0]), int(r.result.adjust[i].s32Pitch - e[1]),
                    int(r.result.adjust[i].s32Roll - e[2]), within[0], within[1], within[2]);
    }
    return 0;
}
