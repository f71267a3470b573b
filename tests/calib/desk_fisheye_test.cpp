// Desk calibration end to end on the four-sensor fisheye rig (equidistant and equisolid lenses), and the
// detector's quick presence check tried on every picture of generated rigs.
#include "chessboard_detection.h"
#include "desk_calibration_fixture.h"
#include "desk_last_solve.h"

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

// Rigs whose last bundle adjustment used to end far short of its least: a run of refused trials shrank the
// step, and the small cost change of the step after them was taken for convergence (seed 4 stopped 0.9 px
// from the truth with a fit of 0.08 px). The job's solve must end where the same adjustment started at the
// truth ends, and a restart from its own end must find nothing more to gain.
TEST(DeskSolve, EndsAtItsLeastNotWhereTheStepStalled) {
    for (unsigned seed : {4u, 7u}) {
        desk_scene::rig_options o;
        o.seed = seed;
        o.frames_per_set = 4;
        o.lens_tilt_spread_deg = 0.3;
        const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o);
        const fs::path dir = fs::temp_directory_path() / ("qvs_desk_least_" + std::to_string(::getpid()));
        const desk_scene::written_scene w = desk_scene::write_scene(sc, dir.string(), {});
        desk_last_solve::job_data j;
        ASSERT_TRUE(desk_last_solve::load(j, w.job_path));
        fs::remove_all(dir);
        qvs::calib::model_rig job, floor, again, truth;
        qvs::calib::qa_measures qa, qa_floor, qa_again;
        qvs::calib::lm_summary fit;
        ASSERT_EQ(desk_last_solve::solve(j, job, qa, &fit), qvs::calib::result_code::ok);
        for (const auto& s : sc.sensors) truth.push_back(s.truth_model());
        const qvs::calib::lm_summary from_truth = desk_last_solve::last_adjustment(j, truth, j.terms, floor, qa_floor);
        const qvs::calib::lm_summary restart = desk_last_solve::last_adjustment(j, job, j.terms, again, qa_again);
        std::cout << "seed " << seed << ": " << qvs::calib::lm_summary_line(fit) << "\n";
        EXPECT_LT(fit.final_sum, restart.final_sum + 1e-3) << "seed " << seed;
        EXPECT_LT(fit.final_sum, from_truth.final_sum + 1e-3) << "seed " << seed;
        const auto a_job = desk_truth::aligned(sc, job), a_floor = desk_truth::aligned(sc, floor);
        for (int c = 0; c < 4; ++c) {
            const double e = desk_truth::compare(sc, c, a_job[c]).reprojection_rms;
            const double f = desk_truth::compare(sc, c, a_floor[c]).reprojection_rms;
            std::cout << "  camera " << c + 1 << ": " << e << " px RMS from the truth, the floor " << f << " px\n";
            EXPECT_LT(e, f + 0.1) << "seed " << seed << ", camera " << c + 1;
        }
        double rotation = 0.0, rotation_floor = 0.0;
        for (const auto& set : sc.sets)
            if (set.cameras.size() == 2) {
                const int a = set.cameras[0], b = set.cameras[1];
                rotation = std::max(rotation, desk_truth::relative_rotation_error_deg(sc, job, a, b));
                rotation_floor = std::max(rotation_floor, desk_truth::relative_rotation_error_deg(sc, floor, a, b));
            }
        std::cout << "  pair rotations off by " << rotation << " degree at most, the floor " << rotation_floor << "\n";
        EXPECT_LT(rotation, rotation_floor + 0.01) << "seed " << seed;
    }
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
