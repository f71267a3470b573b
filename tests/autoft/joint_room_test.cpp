// The joint fine tuning in rooms: walls, floor and ceiling 1.2 to 3.4 m away with the rig off the
// room's middle, so the distance changes along every seam. Two textures: the rich one, whose floor
// and ceiling are bland, and gravel strewn over every surface, floor and ceiling seen obliquely
// included. The tuning answers within 0.05 degree (an open row within 0.06) at the workstation's
// default scale, measuring again at a finer one where it must, or refuses with its true reason;
// and each answer's three deviations are held to the error it actually made.
#include "joint_rig.h"

#include "temp_folder.h"
#include "tuning_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const temp_folder room_folder(true);
// Each sensor's picture of a scene is rendered once in this program and written again from memory.
[[maybe_unused]] const bool pictures_kept = (qvs_scene::keep_rendered_pictures(true), true);

const qvs_scene::turns_t moderate = {{0, 0, 0}, {30, -35, 40}, {-40, 30, -30}, {35, 40, 30}};

struct room_case {
    const char* name;
    qvs_scene::texture_kind texture;
    qvs_scene::turns_t errors;
    int sensors;  // 3: an open row over 270 degrees
    unsigned seed = qvs_scene::joint_rig_options{}.texture_seed;
};

void run_room(const room_case& c, int index) {
    qvs_scene::panorama_setup pano = qvs_scene::small_rig();
    pano.stitch_distance = 4.0f;
    pano.sensors = c.sensors;
    if (c.sensors == 3) pano.fov_x = 27000;
    qvs_scene::joint_rig_options options;  // the workstation's defaults: scale 0.25, offsets up to 20
    options.texture = c.texture;
    options.room_half = {2400, 1400, 2000};
    options.room_centre = {500, 200, -400};
    options.texture_seed = c.seed;
    const qvs_scene::joint_run r = qvs_scene::run_joint("room_" + std::to_string(index), pano, c.errors, options);
    const int worst = qvs_scene::worst_residual(r.result, c.errors, c.sensors);
    const bool again = r.log.find("measuring again at scale 0.50") != std::string::npos;
    std::printf("%s: code %d, worst residual %d (1/100 degree), %s, %.1f s\n", c.name, r.result.code, worst,
                again ? "measured again at 0.5" : "at 0.25", r.seconds);
    if (c.sensors == 3 && r.result.code == qvs::exported_code(qvs::tuning_code::scene_too_near)) {
        // An open row may not tell a turn from the room's depth; then it says so of a seam.
        EXPECT_NE(r.log.find("cannot be told from the scene's depth at seam"), std::string::npos) << c.name << r.log;
        return;
    }
    ASSERT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::ok)) << c.name << "\n" << r.log;
    EXPECT_LE(worst, c.sensors == 3 ? 6 : 5) << c.name << "\n" << r.log;
    // What the log says each turn is known within, against the error actually made; a hundredth
    // of a degree more for the corrections' own rounding and the figure's.
    for (int i = 1; i < c.sensors; ++i) {
        double within[3];
        ASSERT_TRUE(qvs_scene::stated_within(r.log, i, within)) << c.name << " camera " << i << "\n" << r.log;
        const auto e = size_t(i) < c.errors.size() ? c.errors[size_t(i)] : std::array<double, 3>{0, 0, 0};
        const double made[3] = {std::fabs(r.result.adjust[i].s32Yaw - e[0]) / 100,
                                std::fabs(r.result.adjust[i].s32Pitch - e[1]) / 100,
                                std::fabs(r.result.adjust[i].s32Roll - e[2]) / 100};
        for (int k = 0; k < 3; ++k) {
            std::printf("  camera %d axis %d: within %.4f, error %.2f degree\n", i, k, within[k], made[k]);
            EXPECT_LE(made[k], within[k] + 0.01) << c.name << " camera " << i << " axis " << k << "\n" << r.log;
        }
    }
}

}  // namespace

TEST(JointRoom, RingIsSolvedAtTheDefaults) {
    const room_case cases[] = {
        {"rich, no errors", qvs_scene::texture_kind::rich, {}, 4},
        {"rich, errors", qvs_scene::texture_kind::rich, moderate, 4},
        {"gravel, no errors", qvs_scene::texture_kind::gravel, {}, 4},
        {"gravel, errors", qvs_scene::texture_kind::gravel, moderate, 4},
    };
    int k = 0;
    for (const room_case& c : cases) run_room(c, k++);
}

// Each texture has a measuring error of its own, chiefly in pitch (the turn the rooms' depth leaves
// least fixed): in one room it keeps its sign whatever the mounting errors, in another it takes
// the other sign (seeds 11 and 33 err in pitch the other way from the first seed's rooms above).
// The stated three deviations must cover it in every room, not only the first.
TEST(JointRoom, EachTexturesOwnErrorStaysWithinTheStatedDeviations) {
    const room_case cases[] = {
        {"rich, seed 11", qvs_scene::texture_kind::rich, {}, 4, 11},
        {"rich, seed 22, errors", qvs_scene::texture_kind::rich, moderate, 4, 22},
        {"gravel, seed 33", qvs_scene::texture_kind::gravel, {}, 4, 33},
    };
    int k = 20;
    for (const room_case& c : cases) run_room(c, k++);
}

TEST(JointRoom, OpenRowIsSolvedOrRefusedForItsReason) {
    const room_case cases[] = {
        {"open row, rich", qvs_scene::texture_kind::rich, moderate, 3},
        {"open row, gravel", qvs_scene::texture_kind::gravel, moderate, 3},
    };
    int k = 10;
    for (const room_case& c : cases) run_room(c, k++);
}

namespace {
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// The pictures this program's rooms are tuned on come from memory after their first rendering:
// they must be the files rendering each of them afresh writes, byte for byte, and a sensor turned
// otherwise or a scene of another seed must not be given a kept picture.
TEST(JointRoom, KeptPicturesAreThoseRenderedAfresh) {
    qvs_scene::panorama_setup pano = qvs_scene::small_rig();
    pano.sensor_shrink = 8;  // small pictures: what is checked is where each comes from
    qvs_scene::joint_rig_options room;
    room.room_half = {2400, 1400, 2000};
    room.room_centre = {500, 200, -400};
    room.texture_seed = 11;
    qvs_scene::joint_rig_options other_seed = room;
    other_seed.texture_seed = 22;
    struct written {
        const char* name;
        qvs_scene::turns_t errors;
        const qvs_scene::joint_rig_options* options;  // null: the sphere of write_rig_pictures_turned
    };
    const written sets[] = {{"turned", moderate, &room},
                            {"upright", {}, &room},
                            {"other_seed", moderate, &other_seed},
                            {"sphere", moderate, nullptr}};
    const auto write_all = [&](const std::string& prefix) {
        for (const written& w : sets) {
            const std::string folder = prefix + w.name;
            std::filesystem::create_directories(folder);
            if (w.options)
                qvs_scene::write_joint_pictures(folder, pano, w.errors, *w.options);
            else
                qvs_scene::write_rig_pictures_turned(folder, pano, w.errors);
        }
    };
    qvs_scene::keep_rendered_pictures(false);
    write_all("kept_check_fresh_");
    qvs_scene::keep_rendered_pictures(true);
    write_all("kept_check_first_");
    write_all("kept_check_again_");
    for (const written& w : sets)
        for (int i = 0; i < 4; ++i) {
            const std::string file = std::string(w.name) + "/camera_" + std::to_string(i) + ".jpg";
            const std::string fresh = file_bytes("kept_check_fresh_" + file);
            ASSERT_GT(fresh.size(), 1000u) << file;
            EXPECT_TRUE(file_bytes("kept_check_first_" + file) == fresh) << file;
            EXPECT_TRUE(file_bytes("kept_check_again_" + file) == fresh) << file;
        }
}
