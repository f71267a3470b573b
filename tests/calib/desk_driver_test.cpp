// Desk driver: first models worked by hand, the prior and tie terms per lens group, the frame sets, and
// the lens check before anything runs.
#include "desk_driver.h"
#include "pipelines.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qvs::calib;

TEST(DeskDriver, InitialModelsWorkedByHand) {
    const double pi = std::acos(-1.0);
    qvs::camera_model r = initial_camera_model({1920, 1080, 90.0f, 0});
    EXPECT_NEAR(r[qvs::H_0], 960.0, 1e-9);  // d = tan(pi / 4) = 1
    EXPECT_NEAR(r[qvs::V_1], -960.0, 1e-9);
    EXPECT_EQ(r[qvs::H_2], -960.0);
    EXPECT_EQ(r[qvs::V_2], -540.0);
    EXPECT_EQ(r[qvs::L], 1.0);
    EXPECT_EQ(r[qvs::A_th], pi);
    EXPECT_EQ(r[qvs::O_th], pi);
    EXPECT_EQ(r.count(qvs::LAMBDA), 0u);
    qvs::camera_model f = initial_camera_model({1280, 960, 180.0f, 1});
    EXPECT_NEAR(f[qvs::H_0], 640.0 / std::sqrt(2.0), 1e-9);  // d = 2 sin(pi / 4)
    EXPECT_NEAR(f[qvs::V_1], -640.0 / std::sqrt(2.0), 1e-9);
    EXPECT_EQ(f[qvs::L], -0.5);
    EXPECT_EQ(f[qvs::V_2], -480.0);
}

TEST(DeskDriver, TermsTieEachLensGroupToItsFirstCamera) {
    const qvs::camera_info fish{1280, 960, 190.0f, 1}, fish2{1280, 960, 190.0f, 2}, rect{1920, 1080, 90.0f, 0};
    struct {
        std::vector<qvs::camera_info> cameras;
        std::size_t terms;
    } cases[] = {
        {{fish, fish, fish2, fish}, 40},  // 16 per camera and 24 ties: lens kinds 1 and 2 are one group
        {{fish, fish, rect, rect}, 32},   // 16 + 8 + 8
        {{rect, fish, rect}, 20},         // 12 + 8: a fisheye alone adds no tie
        {{fish}, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(desk_cost_terms(c.cameras).size(), c.terms);

    // Which cameras a tie reads: camera 3 is tied to camera 2, never to the fisheye pair.
    std::vector<cost_term> terms = desk_cost_terms({fish, fish, rect, rect});
    model_rig rig(4, initial_camera_model(rect));
    for (auto& m : rig) m[qvs::LAMBDA] = 1.0;
    const cost_term& last = terms.back();  // the last tie of the rectilinear group
    EXPECT_EQ(last.derivative(rig, 0, qvs::V_1), 0.0);
    EXPECT_EQ(last.derivative(rig, 1, qvs::V_1), 0.0);
    EXPECT_NE(last.derivative(rig, 2, qvs::V_1), 0.0);
    EXPECT_NE(last.derivative(rig, 3, qvs::V_1), 0.0);
}

TEST(DeskDriver, FrameSetsCopyTheJob) {
    std::string prefix = "left";
    calibration_set set;
    set.set_prefix = prefix.c_str();
    set_file_entry a, b;
    a.id = 2;
    b.id = 1;
    b.file_type = 5;
    set.cameras = {a, b};
    set.board_shape[0] = 9;
    set.board_shape[1] = 6;
    set.board_scale = 25.5f;
    set.save_frames = false;
    const std::vector<qvs::camera_info> cameras{{640, 480, 60.0f, 0}, {800, 600, 70.0f, 0}};
    const std::vector<cal_frame_set> f = make_cal_frame_sets({set}, cameras);
    prefix = "changed";
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].camera_indices, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(f[0].set_prefix, "left");
    EXPECT_EQ(f[0].board_scale, 25.5);
    EXPECT_EQ(f[0].cameras[1].file_type, 5);
    EXPECT_EQ(f[0].camera_info_list.size(), 2u);
    EXPECT_FALSE(f[0].save_frames);
}

TEST(DeskDriver, LensOutOfRangeStopsBeforeAnythingRuns) {
    qa_measures qa;
    testing::internal::CaptureStdout();
    const result_code rc = run_cal("never_written.cal", {{640, 480, 60.0f, 0}, {640, 480, 60.0f, 3}}, {}, qa);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, result_code::out_of_range);
    EXPECT_EQ(out.substr(out.find('\n') + 1), "Lens expects 0, 1 or 2, got: '3\n");
    EXPECT_EQ(out.rfind("OpenCV version : ", 0), 0u);
}
