// Desk calibration end to end on the quick two-pinhole rig: generated chessboard pictures of a known rig go
// through znQVS_Cal, and the calibration text it writes is judged against the truth; failure paths.
#include "desk_calibration_fixture.h"

using namespace desk_fixture;
namespace fs = std::filesystem;

// The oracle itself: the generator's own lens laws and the camera model agree on the truth models.
TEST(DeskScene, TruthModelsReprojectExactly) {
    desk_scene::rig_options o;
    o.frames_per_set = 4;
    for (const desk_scene::scene& sc :
         {desk_scene::two_pinhole_rig(o), desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o),
          desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o)}) {
        std::vector<qvs::camera_model> truth;
        for (const auto& s : sc.sensors) truth.push_back(s.truth_model());
        for (std::size_t c = 0; c < sc.sensors.size(); ++c) {
            const desk_truth::sensor_error e = desk_truth::compare(sc, static_cast<int>(c), truth[c]);
            EXPECT_LT(e.reprojection_rms, 1e-6) << c;
            EXPECT_EQ(e.centre_error, 0.0);
            EXPECT_LT(desk_truth::relative_rotation_error_deg(sc, truth, 0, static_cast<int>(c)), 1e-6);
        }
        for (const auto& set : sc.sets) EXPECT_EQ(set.views.size(), 4u) << set.name;
    }
}

TEST_F(DeskCalibration, TwoPinholeRigIsRecovered) {
    ASSERT_NE(cal_export(), nullptr);
    desk_scene::rig_options o;
    o.frames_per_set = 8;
    const desk_scene::scene sc = desk_scene::two_pinhole_rig(o);
    const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), {});
    znQVS_CAL_RESULT result{};
    ASSERT_EQ(run(w.job_path, result), 0) << printed_;
    EXPECT_LT(result.mean_error, 0.2);
    EXPECT_LT(result.max_error, 1.0);
    EXPECT_EQ(result.matched_count, 54.0 * 8 * 4);  // 2 single sets, one pair set counting both cameras
    EXPECT_GT(result.total_dist_ratio, 0.0);
    expect_recovered(sc, w.output_path, 0.05);
    EXPECT_TRUE(fs::exists(w.output_path + "_distance.csv"));
    EXPECT_NE(read_text(w.output_path + "_QA_Measures.txt").find("----Pair 01\n"), std::string::npos);
    EXPECT_NE(printed_.find("-----------Model calibration finished!-----------"), std::string::npos);
    EXPECT_TRUE(fs::exists("tmp/set2_vid_1_7.jpg"));
}

