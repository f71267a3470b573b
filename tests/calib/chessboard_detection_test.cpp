// Chessboard detection: frame walks, console lines, debug pictures and model points. The quick presence
// check is proven on whole generated rigs in the heavy desk tests.
#include "chessboard_detection.h"
#include "desk_scene.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <unistd.h>

using namespace qvs::calib;
namespace fs = std::filesystem;

// Unbounded, the detector spent 38-89 s of processor time on one fisheye picture; bounded, the whole
// case takes a few seconds, and the sanitizers' slower code about three times that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kAnswerSeconds = 40.0;
#else
constexpr double kAnswerSeconds = 10.0;
#endif

namespace {

class Detection : public testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("qvs_detect_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        fs::current_path(dir_);
        // Two board pictures and a blank one, 640 x 480.
        desk_scene::rig_options o;
        o.frames_per_set = 2;
        const desk_scene::scene sc = desk_scene::two_pinhole_rig(o);
        std::mt19937 random(3);
        for (int f = 0; f < 2; ++f)
            cv::imwrite("board" + std::to_string(f) + ".png",
                        desk_scene::render(sc.sensors[0], sc.chessboard, &sc.sets[0].views[f], {}, random));
        cv::imwrite("blank.png", desk_scene::render(sc.sensors[0], sc.chessboard, nullptr, {}, random));
        truth_ = desk_scene::project_corners(sc.sensors[0], sc.chessboard, sc.sets[0].views[0]);
    }
    void TearDown() override {
        fs::current_path(old_);
        if (!HasFailure()) fs::remove_all(dir_);
    }

    cal_frame_set frame_set(const std::vector<std::vector<const char*>>& files, bool save = true) {
        cal_frame_set s;
        for (std::size_t c = 0; c < files.size(); ++c) {
            set_file_entry e;
            e.id = static_cast<int>(c) + 1;
            e.files = files[c];
            s.cameras.push_back(e);
            s.camera_indices.push_back(c);
            s.camera_info_list.push_back({640, 480, 65.0f, 0});
        }
        s.board_shape[0] = 9;
        s.board_shape[1] = 6;
        s.set_prefix = "A";
        s.board_scale = 25.0;
        s.save_frames = save;
        return s;
    }

    set_detections detect(const cal_frame_set& s) {
        testing::internal::CaptureStdout();
        set_detections d = detect_board_views(s);
        printed_ = testing::internal::GetCapturedStdout();
        return d;
    }

    fs::path dir_, old_;
    std::string printed_;
    std::vector<Eigen::Vector2d> truth_;
};

}  // namespace

TEST(BoardModel, PointsAndDebugNames) {
    const Eigen::MatrixX3d p = board_model_points(4, 3);
    ASSERT_EQ(p.rows(), 12);
    EXPECT_EQ(p.row(0), Eigen::RowVector3d(0, 0, 0));
    EXPECT_EQ(p.row(3), Eigen::RowVector3d(3, 0, 0));
    EXPECT_EQ(p.row(4), Eigen::RowVector3d(0, 1, 0));
    EXPECT_EQ(p.row(11), Eigen::RowVector3d(3, 2, 0));
    EXPECT_EQ(debug_image_path("A", 1, 12), ".\\tmp\\A_vid_1_12.jpg");
}

TEST_F(Detection, FindsTheBoardInDetectorOrderAndSavesColourFrames) {
    const set_detections d = detect(frame_set({{"board0.png", "board1.png"}}));
    ASSERT_EQ(d.size(), 2u);
    ASSERT_TRUE(d[0][0].found);
    ASSERT_EQ(d[0][0].corners.size(), 54u);
    double worst = 0.0;
    for (std::size_t k = 0; k < 54; ++k) worst = std::max(worst, (d[0][0].corners[k] - truth_[k]).norm());
    EXPECT_LT(worst, 0.5);
    EXPECT_EQ(printed_, "This cal_frame_set_number: 2\n"
                        "detect .\\tmp\\A_vid_0_0.jpg chessboard successfully \n"
                        "detect .\\tmp\\A_vid_0_1.jpg chessboard successfully \n");
    EXPECT_EQ(cv::imread("tmp/A_vid_0_0.jpg", cv::IMREAD_UNCHANGED).channels(), 3);
}

TEST_F(Detection, FramesFollowTheShortestListAndAWalkStopsAtAnUnreadableFrame) {
    // Three cameras with 3, 2 and 3 files; camera 2's second frame is missing, camera 3's first.
    const set_detections d = detect(frame_set({{"board0.png", "blank.png", "board1.png"},
                                               {"board1.png", "missing.png"},
                                               {"missing.png", "board0.png", "board0.png"}},
                                              false));
    ASSERT_EQ(d.size(), 2u);
    ASSERT_EQ(d[0].size(), 2u);  // camera 3 could not be loaded
    EXPECT_TRUE(d[0][0].found);
    EXPECT_TRUE(d[0][1].found);
    ASSERT_EQ(d[1].size(), 1u);  // camera 2 stopped the walk; camera 3 was not tried
    EXPECT_FALSE(d[1][0].found);
    EXPECT_TRUE(d[1][0].corners.empty());
    EXPECT_EQ(printed_,
              "This cal_frame_set_number: 2\n"
              "Error opening image file missing.png\n"
              "detect .\\tmp\\A_vid_0_1.jpg chessboard failed\n"
              "Error opening image file missing.png\n"
              "The chessboard of 9 x 6 inner corners the job names was not found in 1 of 3 pictures of set A\n");
    // A failed attempt is always written, grey; a found one only when frames are saved.
    EXPECT_EQ(cv::imread("tmp/A_vid_0_1.jpg", cv::IMREAD_UNCHANGED).channels(), 1);
    EXPECT_FALSE(fs::exists("tmp/A_vid_0_0.jpg"));
}

TEST_F(Detection, EmptySetsYieldNoFrames) {
    EXPECT_TRUE(detect(frame_set({})).empty());
    EXPECT_EQ(printed_, "This cal_frame_set_number: -1\n");
    EXPECT_TRUE(detect(frame_set({{"board0.png"}, {}})).empty());
    EXPECT_EQ(printed_, "This cal_frame_set_number: 0\n");
}

TEST_F(Detection, MissingDebugFolderStopsNothing) {
    fs::remove_all("tmp");
    const set_detections d = detect(frame_set({{"board0.png", "blank.png"}}));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(d[0][0].found);
    EXPECT_NE(printed_.find("detect .\\tmp\\A_vid_0_1.jpg chessboard failed\n"), std::string::npos);
}

// A board of another size than the job names, and very noisy pictures, cost the detector minutes per picture
// unless it is bounded: fisheye pictures of the board with sensor noise of sigma 20 are still found, and a
// job naming a 10 x 6 board for the 9 x 6 one is told so, each in seconds.
TEST_F(Detection, NoisyPicturesAndAWrongBoardSizeAreAnsweredInSeconds) {
    desk_scene::rig_options o;
    o.frames_per_set = 2;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o);
    desk_scene::render_options noisy;
    noisy.noise_sigma = 20.0;
    std::mt19937 random(5);
    std::vector<std::string> names;
    for (int set : {0, 3})
        for (int f = 0; f < 2; ++f) {
            names.push_back("noisy" + std::to_string(set) + std::to_string(f) + ".png");
            const int c = sc.sets[set].cameras[0];
            cv::imwrite(names.back(),
                        desk_scene::render(sc.sensors[c], sc.chessboard, &sc.sets[set].views[f], noisy, random));
        }
    cal_frame_set s = frame_set({{names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str()}}, false);
    s.camera_info_list[0] = {1280, 960, 190.0f, 1};
    for (const cv::Size board : {cv::Size(9, 6), cv::Size(10, 6)}) {
        s.board_shape[0] = board.width;
        s.board_shape[1] = board.height;
        // The work is bounded, not the wait: processor time, which a busy machine does not stretch.
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t work_start = std::clock();
        const set_detections d = detect(s);
        const double seconds = static_cast<double>(std::clock() - work_start) / CLOCKS_PER_SEC;
        std::cout << board.width << " x " << board.height << ": " << seconds << " s of processor time ("
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                  << " s waited) for four pictures\n";
        EXPECT_LT(seconds, kAnswerSeconds);
        ASSERT_EQ(d.size(), 4u);
        for (const auto& frame : d) EXPECT_EQ(frame[0].found, board.width == 9);
        if (board.width == 10) {
            EXPECT_NE(printed_.find("The chessboard of 10 x 6 inner corners the job names was not found in 4 of 4 "
                                    "pictures of set A\n"),
                      std::string::npos)
                << printed_;
        }
    }
}

// A job naming a 10 x 6 board for pictures of the 9 x 6 one: the first picture without the named board is
// looked at for the board it shows, and every later picture of the job, in any set, is told by that board
// in milliseconds rather than searched in full for the named one (about a second each at 1280 x 960, minutes
// for a whole job). The same pictures with the right size are found as ever, corner for corner on the truth.
TEST_F(Detection, AWrongBoardSizeIsToldByTheBoardThePicturesShow) {
    desk_scene::rig_options o;
    o.frames_per_set = 1;
    const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o);
    std::mt19937 random(5);
    std::vector<std::string> names;
    std::vector<std::vector<Eigen::Vector2d>> truth;
    for (const desk_scene::scene_set& set : sc.sets)
        for (int c : set.cameras) {
            names.push_back("fisheye" + std::to_string(names.size()) + ".png");
            cv::imwrite(names.back(), desk_scene::render(sc.sensors[c], sc.chessboard, &set.views[0], {}, random));
            truth.push_back(desk_scene::project_corners(sc.sensors[c], sc.chessboard, set.views[0]));
        }
    ASSERT_EQ(names.size(), 12u);
    std::vector<cal_frame_set> sets;
    for (std::size_t first : {0, 6}) {
        std::vector<const char*> files;
        for (std::size_t k = first; k < first + 6; ++k) files.push_back(names[k].c_str());
        sets.push_back(frame_set({files}, false));
        sets.back().camera_info_list[0] = {1280, 960, 190.0f, 1};
        sets.back().set_prefix = first == 0 ? "A" : "B";
    }
    for (const cv::Size board : {cv::Size(10, 6), cv::Size(9, 6)}) {
        boards_seen seen;
        std::size_t picture = 0;
        const std::clock_t work_start = std::clock();
        for (cal_frame_set& s : sets) {
            s.board_shape[0] = board.width;
            s.board_shape[1] = board.height;
            testing::internal::CaptureStdout();
            const set_detections d = detect_board_views(s, seen);
            printed_ = testing::internal::GetCapturedStdout();
            ASSERT_EQ(d.size(), 6u);
            for (const auto& frame : d) {
                ASSERT_EQ(frame[0].found, board.width == 9) << s.set_prefix << " " << picture;
                if (frame[0].found) {
                    double worst = 0.0;
                    for (std::size_t k = 0; k < 54; ++k)
                        worst = std::max(worst, (frame[0].corners[k] - truth[picture][k]).norm());
                    EXPECT_LT(worst, 0.5) << picture;
                }
                ++picture;
            }
            if (board.width == 10)
                EXPECT_NE(printed_.find("The chessboard of 10 x 6 inner corners the job names was not found in 6 of 6 "
                                        "pictures of set " +
                                        s.set_prefix +
                                        "\n6 of them show a chessboard of 9 x 6 inner corners instead\n"),
                          std::string::npos)
                    << printed_;
            else
                EXPECT_EQ(printed_.find("instead"), std::string::npos) << printed_;
        }
        std::cout << board.width << " x " << board.height << ": "
                  << static_cast<double>(std::clock() - work_start) / CLOCKS_PER_SEC
                  << " s of processor time for twelve pictures\n";
        // One picture was looked at for the board it shows; nothing was learnt where the named board was found.
        EXPECT_EQ(seen.looked[std::make_pair(10, 6)], board.width == 10 ? 1 : 0);
        EXPECT_EQ(seen.instead.size(), board.width == 10 ? 1u : 0u);
    }
}
