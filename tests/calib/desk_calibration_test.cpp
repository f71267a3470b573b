// Desk calibration end to end on the quick two-pinhole rig: generated chessboard pictures of a known rig go
// through znQVS_Cal, and the calibration text it writes is judged against the truth; failure paths.
#include "desk_calibration_fixture.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <ctime>

using namespace desk_fixture;
namespace fs = std::filesystem;

// The oracle itself: the generator's own lens laws and the camera model agree on the truth models, a lens
// axis off the pointing axis included.
TEST(DeskScene, TruthModelsReprojectExactly) {
    desk_scene::rig_options o;
    o.frames_per_set = 4;
    desk_scene::rig_options off = o;
    off.reference_lens_tilt_deg = 0.4;
    for (const desk_scene::scene& sc :
         {desk_scene::two_pinhole_rig(o), desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o),
          desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o),
          desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, off)}) {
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

// The renderer's shortcuts (casting only near the board's outline, one shade for a pixel well inside a
// square) must leave every picture as casting every sample gives it: pinhole, fisheye and units that
// differ, a lens axis off the pointing axis and lens distortion among them.
TEST(DeskScene, ShortcutsGiveThePicturesOfCastingEverySample) {
    desk_scene::rig_options o;
    o.frames_per_set = 1;
    desk_scene::rig_options differing = o;
    differing.reference_lens_tilt_deg = 0.4;
    differing.lens_tilt_spread_deg = 0.3;
    differing.principal_point_spread_px = 3.0;
    differing.focal_length_spread = 0.01;
    differing.distortion_spread = 0.5;
    desk_scene::render_options every;
    every.cast_every_sample = true;
    int compared = 0;
    for (const desk_scene::scene& sc :
         {desk_scene::two_pinhole_rig(o), desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o),
          desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, differing)})
        for (const auto& set : sc.sets)
            for (const auto& view : set.views)
                for (int c : set.cameras) {
                    std::mt19937 a(static_cast<unsigned>(compared)), b(static_cast<unsigned>(compared));
                    const cv::Mat quick = desk_scene::render(sc.sensors[c], sc.chessboard, &view, {}, a);
                    const cv::Mat full = desk_scene::render(sc.sensors[c], sc.chessboard, &view, every, b);
                    EXPECT_EQ(cv::countNonZero(quick != full), 0) << set.name << " camera " << c;
                    ++compared;
                }
    EXPECT_GE(compared, 20);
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

// Unbounded, the detector spent 38-89 s of processor time on one fisheye picture; bounded, the whole
// case takes a few seconds, and the sanitizers' slower code about three times that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kAnswerSeconds = 40.0;
#else
constexpr double kAnswerSeconds = 10.0;
#endif

namespace {

// A small pinhole scene written once per test, with its job text kept for variations.
struct small_scene {
    desk_scene::scene sc;
    desk_scene::written_scene w;
    std::string job;
};

small_scene write_small(const fs::path& folder, int frames = 4) {
    desk_scene::rig_options o;
    o.frames_per_set = frames;
    small_scene s;
    s.sc = desk_scene::two_pinhole_rig(o);
    s.w = desk_scene::write_scene(s.sc, folder.string(), {});
    s.job = read_text(s.w.job_path);
    return s;
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST_F(DeskCalibration, BlankPicturesCalibrateNothingAndWriteNothing) {
    const small_scene s = write_small(dir_ / "scene", 3);
    const cv::Mat blank(480, 640, CV_8UC1, cv::Scalar(128));
    for (const std::string& p : s.w.pictures) cv::imwrite(p, blank);
    znQVS_CAL_RESULT result{1.0, 1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(run(s.w.job_path, result), 24);  // board not detected
    EXPECT_NE(printed_.find("No chessboard was found in any picture: nothing to calibrate\n"), std::string::npos)
        << printed_;
    EXPECT_NE(printed_.find("detect .\\tmp\\set2_vid_1_2.jpg chessboard failed\n"), std::string::npos);
    EXPECT_TRUE(fs::exists("tmp/set2_vid_1_2.jpg"));
    EXPECT_FALSE(fs::exists(s.w.output_path));
    EXPECT_FALSE(fs::exists(s.w.output_path + "_distance.csv"));
    EXPECT_FALSE(fs::exists(s.w.output_path + "_QA_Measures.txt"));
    EXPECT_EQ(result.matched_count, 0.0);
    EXPECT_EQ(result.total_dist_ratio, 0.0);
}

// The job names a 10 x 6 board for pictures of a 9 x 6 one: no picture shows it, which the detector says
// in seconds (unbounded, it spent seconds per picture, minutes on fisheye pictures).
TEST_F(DeskCalibration, WrongBoardSizeIsAnsweredInSeconds) {
    small_scene s = write_small(dir_ / "scene", 2);
    std::string job = s.job;
    for (std::size_t at = job.find("board_shape: [9, 6]"); at != std::string::npos;
         at = job.find("board_shape: [9, 6]", at))
        job.replace(at, 19, "board_shape: [10, 6]");
    write_text(s.w.job_path, job);
    znQVS_CAL_RESULT result{};
    // The work is bounded, not the wait: processor time, which a busy machine does not stretch.
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t work_start = std::clock();
    EXPECT_EQ(run(s.w.job_path, result), 24) << printed_;  // board not detected
    const double seconds = static_cast<double>(std::clock() - work_start) / CLOCKS_PER_SEC;
    std::cout << "answered in " << seconds << " s of processor time ("
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s waited)\n";
    EXPECT_LT(seconds, kAnswerSeconds);
    EXPECT_NE(printed_.find("The chessboard of 10 x 6 inner corners the job names was not found in 4 of 4 pictures "
                            "of set set2\n4 of them show a chessboard of 9 x 6 inner corners instead\n"),
              std::string::npos)
        << printed_;
    EXPECT_FALSE(fs::exists(s.w.output_path));
}

// Pictures blurred past what calibrates well still give a calibration, written as usual, but not a success:
// the result is a poor fit, the console and the report name the camera. The bounds are the job's own.
TEST_F(DeskCalibration, BlurredPicturesAreAPoorFitNamingTheCamera) {
    struct blur_case {
        const char* name;
        bool motion;         // 9 px horizontal motion blur, else a defocus of sigma 3 px
        const char* bounds;  // top-level lines of the job, or none
        int code;
        const char* verdict;
    } cases[] = {
        {"motion blur", true, "", 23, "Verdict                    : poor fit, camera "},
        {"defocus", false, "", 23, "Verdict                    : poor fit, camera "},
        {"motion blur, loose bounds", true, "max_average_reprojection_error: 5\nmax_reprojection_error: 10\n", 0,
         "Verdict                    : within bounds (bounds 5 px average, 10 px maximum, per camera and in all)\n"},
    };
    for (const blur_case& c : cases) {
        desk_scene::rig_options o;
        o.frames_per_set = 4;
        const desk_scene::scene sc = desk_scene::two_pinhole_rig(o);
        desk_scene::render_options r;
        if (!c.motion) r.blur_sigma = 3.0;
        const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), r);
        if (c.motion)
            for (const std::string& p : w.pictures) {
                cv::Mat g = cv::imread(p, cv::IMREAD_GRAYSCALE);
                cv::blur(g, g, cv::Size(9, 1));
                cv::imwrite(p, g);
            }
        std::string job = read_text(w.job_path);
        job.insert(job.find("camera_info:"), c.bounds);
        write_text(w.job_path, job);
        znQVS_CAL_RESULT result{};
        EXPECT_EQ(run(w.job_path, result), c.code) << c.name << "\n" << printed_;
        EXPECT_EQ(printed_.find("Poor fit: camera ") != std::string::npos, c.code == 23) << c.name;
        EXPECT_TRUE(fs::exists(w.output_path)) << c.name;
        const std::string qa = read_text(w.output_path + "_QA_Measures.txt");
        EXPECT_NE(qa.find(c.verdict), std::string::npos) << c.name << "\n" << qa;
        // Their corners far off are a part of the poor fit, not strays of a good one.
        EXPECT_EQ(qa.find("Stray corner"), std::string::npos) << c.name << "\n" << qa;
        std::cout << c.name << ": " << result.mean_error << " px average, " << result.max_error << " px maximum\n";
        fs::remove_all(dir_ / "scene");
    }
}

// A soiled or vignetted patch of one picture makes the detector misplace a corner or two by several pixels
// while their neighbours on the board fit to a twentieth of one: the picture content around two corners of
// one view is moved 4.5 and 5.4 px, as a detector misplacing them would report them. The calibration is
// good (judged against the truth), so the two corners are left out of the judgement and listed in the report
// rather than deciding it; the blurred and defocused pictures of the test above are still a poor fit.
TEST_F(DeskCalibration, StrayCornersAreListedAndLeftOutOfTheJudgement) {
    desk_scene::rig_options o;
    o.frames_per_set = 4;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
    const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), {});
    // Set 0 holds camera 1 alone: its second picture is the second written.
    ASSERT_EQ(sc.sets[0].cameras, (std::vector<int>{0}));
    const std::string picture = w.pictures[1];
    const std::vector<Eigen::Vector2d> truth =
        desk_scene::project_corners(sc.sensors[0], sc.chessboard, sc.sets[0].views[1]);
    const cv::Mat original = cv::imread(picture, cv::IMREAD_GRAYSCALE);
    cv::Mat soiled = original.clone();
    struct moved {
        std::size_t corner;
        cv::Point shift;
    } moves[] = {{11, {4, 2}}, {40, {-5, 2}}};
    for (const moved& m : moves) {
        const cv::Point at(static_cast<int>(std::lround(truth[m.corner].x())),
                           static_cast<int>(std::lround(truth[m.corner].y())));
        const int half = 6;
        original(cv::Rect(at.x - half, at.y - half, 2 * half + 1, 2 * half + 1))
            .copyTo(soiled(cv::Rect(at.x + m.shift.x - half, at.y + m.shift.y - half, 2 * half + 1, 2 * half + 1)));
    }
    cv::imwrite(picture, soiled);
    znQVS_CAL_RESULT result{};
    EXPECT_EQ(run(w.job_path, result), 0) << printed_;
    std::cout << "fit: " << result.mean_error << " px average, " << result.max_error << " px maximum\n";
    const std::string qa = read_text(w.output_path + "_QA_Measures.txt");
    for (const moved& m : moves) {
        const std::string line =
            "Stray corner               : camera 1, set set0, frame 1, corner " + std::to_string(m.corner) + " at (";
        EXPECT_NE(qa.find(line), std::string::npos) << qa;
        EXPECT_NE(
            printed_.find("Stray corner: camera 1, set set0, frame 1, corner " + std::to_string(m.corner) + " is "),
            std::string::npos)
            << printed_;
    }
    EXPECT_NE(qa.find("Verdict                    : within bounds"), std::string::npos) << qa;
    expect_recovered(sc, w.output_path, 0.05, 0.1);
}

// The pair set of cameras 1 and 2 on the four-fisheye ring with the two cameras' files exchanged: the set
// ties them the wrong way round, which the ring contradicts. The calibration (a poor one) is written, and
// the result and the report name the exchange.
TEST_F(DeskCalibration, ExchangedPairPicturesAreNamed) {
    desk_scene::rig_options o;
    o.frames_per_set = 4;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
    const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), {});
    const fs::path set = dir_ / "scene" / "set4";
    ASSERT_EQ(sc.sets[4].cameras, (std::vector<int>{0, 1}));
    for (int f = 0; f < 4; ++f) {
        const std::string n = "_0" + std::to_string(f) + ".png";
        fs::rename(set / ("cam1" + n), set / "held.png");
        fs::rename(set / ("cam2" + n), set / ("cam1" + n));
        fs::rename(set / "held.png", set / ("cam2" + n));
    }
    znQVS_CAL_RESULT result{};
    EXPECT_EQ(run(w.job_path, result), 20) << printed_;  // pictures exchanged
    const std::string line = "pictures of cameras 1 and 2 appear exchanged in set set4 (";
    EXPECT_NE(printed_.find("Pictures exchanged: " + line), std::string::npos) << printed_;
    EXPECT_NE(read_text(w.output_path + "_QA_Measures.txt").find("Verdict                    : " + line),
              std::string::npos);
    EXPECT_TRUE(fs::exists(w.output_path));
    std::cout << "as given: " << result.mean_error << " px average, " << result.max_error << " px maximum\n";
}

// Cameras whose lenses differ as real units do (lens axes up to half a degree apart, which the solve
// follows), with the single-camera sets of two cameras exchanged: each of the two lenses becomes a compromise
// that keeps to every reprojection bound yet lies tenths of a pixel from the truth. The result and the report
// name the two cameras; the same pictures as taken still calibrate.
TEST_F(DeskCalibration, ExchangedSingleViewsAreNamed) {
    desk_scene::rig_options o;
    o.frames_per_set = 4;
    o.lens_tilt_spread_deg = 0.5;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
    const desk_scene::written_scene w = desk_scene::write_scene(sc, (dir_ / "scene").string(), {});
    const auto exchange = [&](int a, int b) {
        const fs::path first = dir_ / "scene" / sc.sets[a].name, second = dir_ / "scene" / sc.sets[b].name;
        for (int f = 0; f < 4; ++f) {
            const std::string n = "_0" + std::to_string(f) + ".png";
            const fs::path p = first / ("cam" + std::to_string(a + 1) + n),
                           q = second / ("cam" + std::to_string(b + 1) + n);
            fs::rename(p, dir_ / "scene" / "held.png");
            fs::rename(q, p);
            fs::rename(dir_ / "scene" / "held.png", q);
        }
    };
    struct exchange_case {
        int first_set, second_set;  // the single-camera sets of cameras first_set + 1 and second_set + 1, or -1
        int code;
        const char* verdict;  // the report's verdict, without its name
    } cases[] = {
        {-1, -1, 0, "within bounds"},
        {1, 2, 20, "single views of cameras 2 and 3 appear exchanged between sets set1 and set2 ("},
        {0, 3, 20, "single views of cameras 1 and 4 appear exchanged between sets set0 and set3 ("},
    };
    for (int k = 0; k < 4; ++k) ASSERT_EQ(sc.sets[k].cameras, (std::vector<int>{k}));
    for (const exchange_case& c : cases) {
        if (c.first_set >= 0) exchange(c.first_set, c.second_set);
        fs::remove(w.output_path);
        znQVS_CAL_RESULT result{};
        EXPECT_EQ(run(w.job_path, result), c.code) << c.verdict << "\n" << printed_;
        const std::string qa = read_text(w.output_path + "_QA_Measures.txt");
        EXPECT_NE(qa.find(std::string("Verdict                    : ") + c.verdict), std::string::npos) << qa;
        const std::size_t named = printed_.find(std::string("Pictures exchanged: ") + c.verdict);
        EXPECT_EQ(named != std::string::npos, c.code == 20) << printed_;
        EXPECT_TRUE(fs::exists(w.output_path));
        std::cout << "result " << c.code << ": " << result.mean_error << " px average, " << result.max_error
                  << " px maximum\n";
        if (c.first_set < 0) expect_recovered(sc, w.output_path, 0.05);
        if (c.first_set >= 0) exchange(c.first_set, c.second_set);
    }
}

TEST_F(DeskCalibration, CameraSharingNoViewIsRefusedByName) {
    const small_scene s = write_small(dir_ / "scene", 3);
    // The pair set becomes a second set of camera 1 alone: camera 2 then shares no view with camera 1.
    std::string job = s.job;
    const std::string pair = "    cameras: [1, 2]\n";
    job.replace(job.find(pair), pair.size(), "    cameras: [1]\n");
    const std::string patterns = "['cam1_\\d+\\.png$', 'cam2_\\d+\\.png$']";
    job.replace(job.find(patterns), patterns.size(), "['cam1_\\d+\\.png$']");
    write_text(s.w.job_path, job);
    std::ofstream(s.w.output_path) << "old calibration";
    znQVS_CAL_RESULT result{};
    EXPECT_EQ(run(s.w.job_path, result), 1);
    EXPECT_NE(printed_.find("Camera 2 shares no chessboard view with the cameras around camera 1: its place in the "
                            "rig is unknown\n"),
              std::string::npos)
        << printed_;
    EXPECT_EQ(read_text(s.w.output_path), "old calibration");
}

TEST_F(DeskCalibration, UnreadableAndWrongSizedFramesAreSkipped) {
    small_scene s = write_small(dir_ / "scene", 5);
    // Frame 1 of camera 1 in the pair set is a picture of the wrong size; frame 3 of camera 2 there is a
    // folder that matches the set's pattern, which the loader cannot read.
    const fs::path set = dir_ / "scene" / "set2";
    cv::imwrite((set / "cam1_01.png").string(), cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)));
    fs::remove(set / "cam2_03.png");
    fs::create_directories(set / "cam2_03.png");
    znQVS_CAL_RESULT result{};
    ASSERT_EQ(run(s.w.job_path, result), 0) << printed_;
    EXPECT_NE(printed_.find("Bad or no Image Data for file "), std::string::npos);
    EXPECT_NE(printed_.find("rows=240, cols=320, width=640, height=480)\n"), std::string::npos);
    EXPECT_NE(printed_.find("Error opening image file "), std::string::npos);
    // The pair set lost two frames of its five: two of its single-camera views survive in camera 1's
    // walk (frame 3), none of frame 1.
    EXPECT_LT(result.mean_error, 0.2);
    EXPECT_EQ(result.matched_count, 54.0 * (5 + 5 + 2 * 3 + 1));
    EXPECT_TRUE(fs::exists(s.w.output_path));
    // The pair set's two groups, (1, 2) and (1), make one entry of the quality text.
    const std::string qa = read_text(s.w.output_path + "_QA_Measures.txt");
    EXPECT_NE(qa.find("Calibration Sets Number : 3\n"), std::string::npos);
    EXPECT_NE(qa.find("----Pair 01\n    Average Reprojection Error : "), std::string::npos);
    EXPECT_NE(qa.find("    Matched Point Count        : 378\n"), std::string::npos) << qa;
    EXPECT_NE(printed_.find("total group : 4\n"), std::string::npos);
}

TEST_F(DeskCalibration, SetWithoutAnyBoardKeepsItsEntry) {
    small_scene s = write_small(dir_ / "scene", 4);
    // Camera 2's own set is blank; the camera is still calibrated through the pair set.
    const cv::Mat blank(480, 640, CV_8UC1, cv::Scalar(128));
    for (const std::string& p : s.w.pictures)
        if (p.find("set1") != std::string::npos) cv::imwrite(p, blank);
    znQVS_CAL_RESULT result{};
    ASSERT_EQ(run(s.w.job_path, result), 0) << printed_;
    EXPECT_EQ(result.min_dist_ratio, 0.0);
    const std::string qa = read_text(s.w.output_path + "_QA_Measures.txt");
    EXPECT_NE(qa.find("----Camera 1\n    Average Reprojection Error : -1\n    Maximum Reprojection Error : -1\n"
                      "    Matched Point Count        : -1\n    Dist Ratio                 : 0\n"),
              std::string::npos)
        << qa;
    EXPECT_NE(read_text(s.w.output_path + "_distance.csv").find("\n0,true,"), std::string::npos);
    EXPECT_NE(read_text(s.w.output_path + "_distance.csv").find(",0,false,-1.000000,,"), std::string::npos);
}

TEST_F(DeskCalibration, UnwritableOutputKeepsTheCodeAndWritesNoReport) {
    small_scene s = write_small(dir_ / "scene", 3);
    fs::remove_all(dir_ / "scene" / "out");
    znQVS_CAL_RESULT result{};
    EXPECT_EQ(run(s.w.job_path, result), 3) << printed_;
    EXPECT_NE(printed_.find("Couldn't open: "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "scene" / "out"));
}
