// Desk calibration end to end on the four-sensor fisheye rig (equidistant and equisolid lenses), and the
// detector's quick presence check tried on every picture of generated rigs.
#include "chessboard_detection.h"
#include "desk_calibration_fixture.h"

#include <opencv2/calib3d.hpp>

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

// A reference sensor whose lens axis is tilted 0.4 degree from its pointing axis, as real lenses are. Its
// axis starts on the pole of its angles, where the lens axis's azimuth has no derivative, and the solve
// walks that azimuth far out of its range (a hundred thousand radians and more). The calibration text as
// written, read back, must hold the solved directions: at six significant digits an unfolded azimuth
// reads back as any direction at all.
TEST_F(DeskCalibration, TiltedReferenceLensIsWrittenAsSolved) {
    ASSERT_NE(cal_export(), nullptr);
    desk_scene::rig_options o;
    o.frames_per_set = 10;
    o.reference_lens_tilt_deg = 0.4;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
    const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), {});
    znQVS_CAL_RESULT result{};
    ASSERT_EQ(run(w.job_path, result), 0) << printed_;
    EXPECT_LT(result.mean_error, 0.2);
    expect_recovered(sc, w.output_path, 0.02);
    // Every angle of the text in its range.
    qvs::tarvel_cal_file cal;
    ASSERT_EQ(cal.load(w.output_path.c_str()), qvs::model_code::ok);
    for (qvs::camera_model& m : cal.models)
        for (auto [th, ph] : {std::pair{qvs::A_th, qvs::A_ph}, std::pair{qvs::O_th, qvs::O_ph}}) {
            EXPECT_TRUE(m[th] >= 0.0 && m[th] <= qvs::pi) << m[th];
            EXPECT_TRUE(m[ph] > -qvs::pi && m[ph] <= qvs::pi) << m[ph];
        }
    // Each bundle adjustment of the pipeline says how it ended.
    std::size_t lines = 0;
    for (std::size_t at = printed_.find("Bundle adjustment: "); at != std::string::npos;
         at = printed_.find("Bundle adjustment: ", at + 1), ++lines)
        std::cout << printed_.substr(at, printed_.find('\n', at) - at + 1);
    EXPECT_EQ(lines, 3u);
}

// The presence check must never turn away a picture the full detector accepts: every generated picture of
// both rig kinds is tried with both.
TEST(PresenceCheck, RejectsNoBoardTheFullDetectorFinds) {
    desk_scene::rig_options o;
    o.frames_per_set = 4;
    std::mt19937 random(11);
    int found = 0;
    for (const desk_scene::scene& sc :
         {desk_scene::two_pinhole_rig(o), desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o),
          desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o)}) {
        const cv::Size pattern(sc.chessboard.cols, sc.chessboard.rows);
        for (const auto& set : sc.sets)
            for (const auto& view : set.views)
                for (int c : set.cameras) {
                    const cv::Mat picture = desk_scene::render(sc.sensors[c], sc.chessboard, &view, {}, random);
                    std::vector<cv::Point2f> corners;
                    if (!cv::findChessboardCorners(picture, pattern, corners,
                                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
                        continue;
                    ++found;
                    EXPECT_TRUE(qvs::calib::board_may_be_present(picture, pattern)) << set.name << " camera " << c;
                }
        // Pictures without a board are what the check is for; the full detector spends minutes on these.
        for (const auto& s : sc.sensors)
            EXPECT_FALSE(
                qvs::calib::board_may_be_present(desk_scene::render(s, sc.chessboard, nullptr, {}, random), pattern));
    }
    EXPECT_GE(found, 100);
}
