// The whole tuning on pictures of the synthetic rig, with the workstation's parameters
// (8160 x 3616 panorama, scale 0.25, offset limit 20): mounting errors put into sensors 1 to 3
// must come back as corrections within 0.10 degree, and an error-free rig must need none.
//
// The offset limit is 0.88 degree on this canvas, so neighbouring sensors may differ by less
// than that; a tilt also shears the overlap, which the mean offset of a pair only cancels when
// neighbouring tilts balance, hence alternating tilts in the mixed case.
#include "rig_tuning.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using errors_t = std::vector<std::array<double, 2>>;

qvs_scene::tuning_result tune(const std::string& name, const errors_t& errors) {
    const fs::path folder = fs::current_path() / name;
    fs::create_directories(folder);
    const qvs_scene::panorama_setup pano;
    qvs_scene::write_rig_pictures(folder.string(), pano, errors);
    return qvs_scene::run_rig_tuning(folder.string(), pano, 0.25);
}

void expect_cancelled(const qvs_scene::tuning_result& r, const errors_t& errors, int within) {
    ASSERT_EQ(r.code, 0);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.adjust[i].s32Yaw, errors[i][0], within) << "sensor " << i << " yaw";
        EXPECT_NEAR(r.adjust[i].s32Pitch, errors[i][1], within) << "sensor " << i << " pitch";
        EXPECT_EQ(r.adjust[i].s32Roll, 0) << "sensor " << i;
    }
}

}  // namespace

TEST(AutoFineTuningEndToEnd, ErrorFreeRigNeedsNoCorrection) {
    const errors_t none = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    expect_cancelled(tune("e2e_clean", none), none, 5);
}

TEST(AutoFineTuningEndToEnd, PitchErrorsAreCancelled) {
    const errors_t errors = {{0, 0}, {0, -60}, {0, -110}, {0, -150}};
    expect_cancelled(tune("e2e_pitch", errors), errors, 10);
}

TEST(AutoFineTuningEndToEnd, YawErrorsAreCancelled) {
    const errors_t errors = {{0, 0}, {50, 0}, {90, 0}, {140, 0}};
    expect_cancelled(tune("e2e_yaw", errors), errors, 10);
}

TEST(AutoFineTuningEndToEnd, MixedErrorsAreCancelled) {
    const errors_t errors = {{0, 0}, {50, 50}, {-50, 60}, {50, 70}};
    expect_cancelled(tune("e2e_mixed", errors), errors, 10);
}
