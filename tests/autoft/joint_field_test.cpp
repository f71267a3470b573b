// The joint fine tuning on scenes a technician meets: a scene nearer or farther than the
// stitching distance, large mounting errors, weak or repetitive texture, a room, and scenes it
// cannot measure, which it must say it cannot rather than answer. Every scene is rendered from
// each sensor's own centre, so the parallax between sensors is real.
#include "joint_rig.h"

#include "temp_folder.h"
#include "tuning_code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const temp_folder field_folder(true);
// Each sensor's picture of a scene is rendered once in this program and written again from memory.
[[maybe_unused]] const bool pictures_kept = (qvs_scene::keep_rendered_pictures(true), true);

bool all_zero(const qvs_scene::tuning_result& r) {
    for (int i = 0; i < 4; ++i)
        if (qvs_scene::largest(r.adjust[i]) != 0) return false;
    return true;
}

}  // namespace

// Where nothing, or not every sensor, can be measured, the tuning fails by name, corrects
// nothing, and says why in one line; a seam that kept matches but is cut off from sensor 0 is
// called disconnected, not short of matches.
TEST(JointField, UnmeasurableScenesFailByName) {
    const qvs_scene::turns_t errors = {{0, 0, 0}, {30, -40, 30}, {-40, 30, -40}, {40, 30, 30}};
    struct {
        const char* name;
        qvs_scene::texture_kind texture;
        std::vector<double> blanks;  // panorama longitudes of blank walls: seam s lies at -90 + 90 s
        qvs::tuning_code code;
        std::vector<std::string> said;
    } cases[] = {
        {"blank everywhere",
         qvs_scene::texture_kind::blank,
         {},
         qvs::tuning_code::no_seam_measured,
         {"Joint fine tuning failed (-3): no seam kept enough matches to be measured; nothing is corrected"}},
        {"sensor 2 cut off",
         qvs_scene::texture_kind::rich,
         {0, 90},
         qvs::tuning_code::sensor_unsolved,
         {"Joint fine tuning camera 2: no measured seam joins it to camera 0",
          "Joint fine tuning failed (-4): camera 2 not joined to camera 0 by a measured seam; nothing is corrected"}},
        {"sensor 0 cut off",
         qvs_scene::texture_kind::rich,
         {-90, 180},
         qvs::tuning_code::sensor_unsolved,
         {"seam 1 (camera 1 - camera 2): disconnected: ", "seam 2 (camera 2 - camera 3): disconnected: ",
          "Joint fine tuning failed (-4): camera 1, 2, 3 not joined to camera 0 by a measured seam"}},
    };
    int k = 0;
    for (const auto& c : cases) {
        qvs_scene::joint_rig_options options;
        options.texture = c.texture;
        options.blank_longitudes = c.blanks;
        const qvs_scene::joint_run r =
            qvs_scene::run_joint("field_unmeasured_" + std::to_string(k++), qvs_scene::small_rig(), errors, options);
        EXPECT_EQ(r.result.code, qvs::exported_code(c.code)) << c.name << "\n" << r.log;
        EXPECT_TRUE(all_zero(r.result)) << c.name << "\n" << r.log;
        for (const std::string& line : c.said)
            EXPECT_NE(r.log.find(line), std::string::npos) << c.name << "\n" << r.log;
    }
}

struct field_case {
    const char* name;
    float scene_m;  // 0: the stitching distance
    qvs_scene::turns_t errors;
    qvs_scene::texture_kind texture;
    int within;  // worst residual allowed, 1/100 degree
};

void run_field_case(const field_case& c, int index) {
    qvs_scene::panorama_setup pano = qvs_scene::small_rig();
    pano.stitch_distance = 4.0f;
    pano.scene_distance = c.scene_m;
    qvs_scene::joint_rig_options options;
    options.texture = c.texture;
    const qvs_scene::joint_run r = qvs_scene::run_joint("field_" + std::to_string(index), pano, c.errors, options);
    const int worst = qvs_scene::worst_residual(r.result, c.errors, 4);
    std::printf("%s: code %d, worst residual %d (1/100 degree), %.1f s\n", c.name, r.result.code, worst, r.seconds);
    EXPECT_EQ(r.result.code, 0) << c.name << "\n" << r.log;
    EXPECT_LE(worst, c.within) << c.name << "\n" << r.log;
    // Every seam's distance in the log, within 10 % of the sphere's.
    const double truth = c.scene_m > 0 ? c.scene_m : pano.stitch_distance;
    for (int s = 0; s < 4; ++s) {
        const std::string key = "Joint fine tuning seam " + std::to_string(s) + ": scene at ";
        const size_t at = r.log.find(key);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.log;
        const double measured = std::atof(r.log.c_str() + at + key.size());
        std::printf("  seam %d: scene at %.2f m (truth %.2f m)\n", s, measured, truth);
        EXPECT_NEAR(measured, truth, 0.1 * truth) << c.name << " seam " << s << "\n" << r.log;
    }
    // Off the stitching distance by more than the blend hides, the technician is told.
    EXPECT_EQ(r.log.find("stitches best at the camera's Best Stitching Distance") != std::string::npos,
              std::fabs(truth - pano.stitch_distance) > 0.5)
        << c.name << "\n"
        << r.log;
}

const qvs_scene::turns_t moderate = {{0, 0, 0}, {30, -35, 40}, {-40, 30, -30}, {35, 40, 30}};
const qvs_scene::turns_t large = {{0, 0, 0}, {200, -200, 200}, {-200, 200, -200}, {200, 200, -200}};

// Mounting errors of 2 degree lie far outside the match window about zero offset; the wide
// match finds every seam's offset first.
TEST(JointField, LargeErrorsComeBack) {
    run_field_case({"errors of 2 degree", 0, large, qvs_scene::texture_kind::rich, 5}, 0);
}

// Weak texture: a dim, soft scene of a few grey levels, and a brick wall whose bricks all look
// alike. Each band's contrast is evened out and the detector asks for less until it has points.
TEST(JointField, WeakTextureIsMeasured) {
    const field_case cases[] = {
        {"low contrast", 0, moderate, qvs_scene::texture_kind::low_contrast, 5},
        {"brick wall", 0, moderate, qvs_scene::texture_kind::brick, 5},
    };
    int k = 10;
    for (const field_case& c : cases) run_field_case(c, k++);
}

// A sphere nearer and farther than the stitching distance (4 m), with and without mounting
// errors: the parallax it brings moves every seam of the ring alike; the wide match keeps every
// seam, and the ring leaves no sensor turned by it.
TEST(JointField, SceneOffTheStitchingDistance) {
    const field_case cases[] = {
        {"sphere 2.5 m, perfect", 2.5f, {}, qvs_scene::texture_kind::rich, 3},
        {"sphere 2.5 m, errors", 2.5f, moderate, qvs_scene::texture_kind::rich, 5},
        {"sphere 10 m, perfect", 10.0f, {}, qvs_scene::texture_kind::rich, 3},
        {"sphere 10 m, errors", 10.0f, moderate, qvs_scene::texture_kind::rich, 5},
    };
    int k = 20;
    for (const field_case& c : cases) run_field_case(c, k++);
}

// Natural texture is alike everywhere but repeats nowhere: grass is measured, not refused as a
// repeating pattern (gravel at the finer scale is, in the rooms of the room test).
TEST(JointField, NaturalTextureIsNoRepeatingPattern) {
    struct {
        const char* name;
        qvs_scene::texture_kind texture;
        double scale;
    } cases[] = {{"grass at scale 0.25", qvs_scene::texture_kind::grass, 0.25}};
    int k = 0;
    for (const auto& c : cases) {
        qvs_scene::joint_rig_options options;
        options.texture = c.texture;
        options.scale = c.scale;
        const qvs_scene::joint_run r =
            qvs_scene::run_joint("field_natural_" + std::to_string(k++), qvs_scene::small_rig(), moderate, options);
        const int worst = qvs_scene::worst_residual(r.result, moderate, 4);
        std::printf("%s: code %d, worst residual %d (1/100 degree), %.1f s\n", c.name, r.result.code, worst, r.seconds);
        EXPECT_EQ(r.result.code, 0) << c.name << "\n" << r.log;
        EXPECT_EQ(r.log.find("repeats finer than the offset limit"), std::string::npos) << c.name << "\n" << r.log;
        EXPECT_LE(worst, 3) << c.name << "\n" << r.log;
    }
}

// A regular grid whose period is below the match window: any match may be one period off, so
// the tuning refuses it by name.
TEST(JointField, GridFinerThanTheWindowIsRefused) {
    qvs_scene::joint_rig_options options;
    options.texture = qvs_scene::texture_kind::grid;
    options.grid_period_deg = 2.0;
    options.max_offset = 60;  // 2.6 degree
    const qvs_scene::joint_run r = qvs_scene::run_joint("field_grid", qvs_scene::small_rig(), moderate, options);
    std::printf("%s", r.log.c_str());
    EXPECT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::repetitive_pattern)) << r.log;
    EXPECT_TRUE(all_zero(r.result)) << r.log;
}

// A room (walls, floor and ceiling 1.2 to 3.4 m away, the rig off its middle): the distance
// changes along every seam, so parallax differs along it; the tuning answers within 0.10
// degree or says the scene is too near, and never answers wrongly, on a closed ring and on an
// open row.
TEST(JointField, RoomIsMeasuredOrTooNear) {
    struct {
        qvs_scene::turns_t errors;
        int sensors;  // 3: an open row over 270 degrees
    } cases[] = {{{}, 4}, {moderate, 4}, {moderate, 3}};
    int k = 0;
    for (const auto& c : cases) {
        const qvs_scene::turns_t& errors = c.errors;
        qvs_scene::panorama_setup pano = qvs_scene::small_rig();
        pano.stitch_distance = 4.0f;
        pano.sensors = c.sensors;
        if (c.sensors == 3) pano.fov_x = 27000;
        qvs_scene::joint_rig_options options;
        options.room_half = {2400, 1400, 2000};
        options.room_centre = {500, 200, -400};
        const qvs_scene::joint_run r = qvs_scene::run_joint("field_room_" + std::to_string(k++), pano, errors, options);
        const int worst = qvs_scene::worst_residual(r.result, errors, c.sensors);
        std::printf("room, %d sensors: code %d, worst residual %d (1/100 degree)\n", c.sensors, r.result.code, worst);
        if (r.result.code == qvs::exported_code(qvs::tuning_code::ok)) {
            EXPECT_LE(worst, 10) << r.log;
        } else {
            EXPECT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::scene_too_near)) << r.log;
            EXPECT_TRUE(all_zero(r.result)) << r.log;
            EXPECT_NE(r.log.find("cannot be told from the scene's depth at seam"), std::string::npos) << r.log;
        }
    }
}

// Three sensors over 270 degrees with the scene at 10 m: no ring cancels the parallax, so only
// its model keeps it from being taken for turns. The tuning answers within 0.05 degree or says
// it cannot tell, never answers wrongly.
TEST(JointField, OpenRowOffTheStitchingDistance) {
    int k = 0;
    for (const qvs_scene::turns_t& errors :
         {qvs_scene::turns_t{}, qvs_scene::turns_t{{0, 0, 0}, {40, -30, 30}, {-30, 40, -40}}}) {
        qvs_scene::panorama_setup pano = qvs_scene::small_rig();
        pano.sensors = 3;
        pano.fov_x = 27000;
        pano.stitch_distance = 4.0f;
        pano.scene_distance = 10.0f;
        const qvs_scene::joint_run r = qvs_scene::run_joint("field_open_" + std::to_string(k++), pano, errors);
        const int worst = qvs_scene::worst_residual(r.result, errors, 3);
        std::printf("open row: code %d, worst residual %d (1/100 degree)\n", r.result.code, worst);
        if (r.result.code == qvs::exported_code(qvs::tuning_code::ok)) {
            EXPECT_LE(worst, 5) << r.log;
        } else {
            EXPECT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::scene_too_near)) << r.log;
            EXPECT_TRUE(all_zero(r.result)) << r.log;
        }
    }
}
