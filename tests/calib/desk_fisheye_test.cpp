// Desk calibration end to end on the four-sensor fisheye rig (equidistant and equisolid lenses).
#include "desk_calibration_fixture.h"

using namespace desk_fixture;
namespace fs = std::filesystem;

TEST_F(DeskCalibration, FourSensorFisheyeRigIsRecovered) {
    ASSERT_NE(cal_export(), nullptr);
    for (desk_scene::lens_law law : {desk_scene::lens_law::equidistant, desk_scene::lens_law::equisolid}) {
        desk_scene::rig_options o;
        o.frames_per_set = 10;
        const desk_scene::scene sc = desk_scene::four_fisheye_rig(law, o);
        const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), {});
        znQVS_CAL_RESULT result{};
        ASSERT_EQ(run(w.job_path, result), 0) << printed_;
        EXPECT_LT(result.mean_error, 0.2);
        EXPECT_LT(result.max_error, 1.0);
        expect_recovered(sc, w.output_path, 0.02);
        EXPECT_TRUE(fs::exists(w.output_path + "_distance.csv"));
        EXPECT_TRUE(fs::exists(w.output_path + "_QA_Measures.txt"));
    }
}
