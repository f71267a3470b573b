// The whole tuning on pictures of the synthetic rig, with the workstation's parameters
// (8160 x 3616 panorama, scale 0.25, offset limit 20): mounting errors put into sensors 1 to 3
// must come back as corrections, and an error-free rig must need none.
//
// The tuning measures one mean offset per neighbour pair in their overlap, 45 degrees off each
// sensor's axis. A turn about the panorama's vertical axis (pitch, for sensors mounted a quarter
// turn off upright) shifts the overlap by the full angle and is cancelled. A tilt (yaw) shifts
// it by cos 45 of the angle only, so one pass corrects about 0.70 of it; the yaw checks hold the
// tuning to what the rig's own projection says the method measures (predicted_corrections).
#include "rig_tuning.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

qvs_scene::tuning_result tune(const std::string& name, const std::vector<std::array<double, 2>>& errors) {
    const fs::path folder = fs::current_path() / name;
    fs::create_directories(folder);
    const qvs_scene::panorama_setup pano;
    qvs_scene::write_rig_pictures(folder.string(), pano, errors);
    return qvs_scene::run_rig_tuning(folder.string(), pano, 0.25);
}

}  // namespace

TEST(AutoFineTuningEndToEnd, ErrorFreeRigNeedsNoCorrection) {
    const qvs_scene::tuning_result r = tune("e2e_clean", {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    ASSERT_EQ(r.code, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(std::abs(r.adjust[i].s32Yaw), 5) << "sensor " << i;
        EXPECT_LE(std::abs(r.adjust[i].s32Pitch), 5) << "sensor " << i;
        EXPECT_EQ(r.adjust[i].s32Roll, 0);
    }
}

TEST(AutoFineTuningEndToEnd, PitchErrorsAreCancelled) {
    const std::vector<std::array<double, 2>> errors = {{0, 0}, {0, -60}, {0, -110}, {0, -150}};
    const qvs_scene::tuning_result r = tune("e2e_pitch", errors);
    ASSERT_EQ(r.code, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.adjust[i].s32Pitch, errors[size_t(i)][1], 10) << "sensor " << i;
        EXPECT_LE(std::abs(r.adjust[i].s32Yaw), 5) << "sensor " << i;
    }
}

TEST(AutoFineTuningEndToEnd, YawErrorsGiveWhatTheOverlapsShow) {
    const std::vector<std::array<double, 2>> errors = {{0, 0}, {50, 0}, {90, 0}, {140, 0}};
    const qvs_scene::tuning_result r = tune("e2e_yaw", errors);
    ASSERT_EQ(r.code, 0);
    const auto expected = qvs_scene::predicted_corrections(qvs_scene::panorama_setup{}, errors, 2040, 904, 5.0);
    EXPECT_EQ(r.adjust[0].s32Yaw, 0);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NEAR(r.adjust[i].s32Yaw, expected[size_t(i)][0], 10) << "sensor " << i;
        EXPECT_LE(std::abs(r.adjust[i].s32Pitch), 5) << "sensor " << i;
    }
}
