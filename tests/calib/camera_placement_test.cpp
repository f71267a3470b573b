// Relative camera placement on exact corners of a known rig: every camera is turned and moved into camera
// 0's frame from the views it shared, through chains of cameras where two never met.
#include "camera_placement.h"
#include "model_projection.h"
#include "model_rotation.h"
#include "synthetic_rig.h"

#include <gtest/gtest.h>

using namespace qvs::calib;

namespace {

constexpr int cols = 9, rows = 6;
constexpr double square = 30.0;

// A pinhole rig: camera k turned by `yaw` about the vertical and moved to `centre`.
struct rig_case {
    std::vector<qvs::camera_model> truth;  // in camera 0's frame
    std::vector<qvs::camera_model> own;    // each model in a frame of its own, as after the lens step
    std::vector<Eigen::Matrix3d> rotation;
    std::vector<Eigen::Vector3d> centre;
};

rig_case make_rig(const std::vector<double>& yaws, const std::vector<Eigen::Vector3d>& centres) {
    rig_case r;
    for (std::size_t k = 0; k < yaws.size(); ++k) {
        qvs::camera_model own = synthetic::nominal_model(640, 480, 70.0, 0);
        own[qvs::H_2] -= 3.0;
        const Eigen::Matrix3d rot = synthetic::rotation_about(Eigen::Vector3d(0.05, 1.0, 0.02), yaws[k]);
        qvs::camera_model placed = qvs::transform_model(rot, own);
        placed[qvs::C_0] = centres[k].x();
        placed[qvs::C_1] = centres[k].y();
        placed[qvs::C_2] = centres[k].z();
        r.own.push_back(own);
        r.truth.push_back(placed);
        r.rotation.push_back(rot);
        r.centre.push_back(centres[k]);
    }
    return r;
}

// Board views in front of the given cameras, as exact detections of every camera of the set.
void add_set(const rig_case& r, const std::vector<std::uint64_t>& cams, std::vector<cal_frame_set>& sets,
             std::vector<set_detections>& detections, int views) {
    cal_frame_set s;
    s.camera_indices = cams;
    s.board_shape[0] = cols;
    s.board_shape[1] = rows;
    s.board_scale = square;
    Eigen::Vector3d axis = Eigen::Vector3d::Zero();
    for (std::uint64_t c : cams) axis += r.rotation[c] * Eigen::Vector3d(0, 0, -1);
    axis.normalize();
    const Eigen::Matrix3Xd board = synthetic::board_points(cols, rows, square);
    set_detections frames;
    for (int v = 0; v < views; ++v) {
        Eigen::Matrix3d rot;
        rot.col(2) = axis;
        rot.col(0) = Eigen::Vector3d::UnitY().cross(axis).normalized();
        rot.col(1) = rot.col(2).cross(rot.col(0));
        rot = rot * synthetic::rotation_about(Eigen::Vector3d(1.0, 0.5 * v, 0.1), 0.15 + 0.1 * v);
        const Eigen::Vector3d t = (900.0 + 40.0 * v) * axis - rot * board.rowwise().mean();
        std::vector<board_detection> frame;
        for (std::uint64_t c : cams) {
            qvs::camera_model m = r.truth[c];
            Eigen::VectorXd x, y;
            qvs::derivative_map dx, dy;
            const bool no = false;
            qvs::model_project(x, y, dx, dy, board.transpose(), m, qvs::rotation_to_vector(rot), t, no, {});
            board_detection d;
            d.found = true;
            for (Eigen::Index i = 0; i < x.size(); ++i) d.corners.emplace_back(x[i], y[i]);
            frame.push_back(d);
        }
        frames.push_back(frame);
    }
    sets.push_back(s);
    detections.push_back(frames);
}

void expect_placed(const rig_case& r, const model_rig& rig2, double tolerance) {
    for (std::size_t c = 0; c < r.truth.size(); ++c) {
        qvs::camera_model placed = rig2[c], truth = r.truth[c];
        for (int p = qvs::C_0; p <= qvs::V_2; ++p)
            EXPECT_NEAR(placed[static_cast<qvs::parameter_name>(p)], truth[static_cast<qvs::parameter_name>(p)],
                        tolerance * 100.0)
                << "camera " << c << " parameter " << p;
        EXPECT_LT((qvs::model_centre(placed) - r.centre[c]).norm(), tolerance) << "camera " << c;
    }
}

}  // namespace

TEST(CameraPlacement, PairsAndChainsRecoverTheRig) {
    // Cameras 0-1 and 1-2 meet, 0 and 2 never: camera 2 is placed through camera 1. Camera 3 meets
    // camera 2 in a set that lists it first, so its views are filed under the pair (2, 3).
    const rig_case r = make_rig({0.0, -0.5, -1.0, -1.5}, {Eigen::Vector3d::Zero(), Eigen::Vector3d(60, 1, -8),
                                                          Eigen::Vector3d(110, 3, -30), Eigen::Vector3d(150, 2, -70)});
    std::vector<cal_frame_set> sets;
    std::vector<set_detections> detections;
    add_set(r, {0, 1}, sets, detections, 4);
    add_set(r, {1, 2}, sets, detections, 4);
    add_set(r, {3, 2}, sets, detections, 4);
    expect_placed(r, place_cameras(sets, detections, r.own), 1e-6);
}

TEST(CameraPlacement, LoneViewsAndSelfPairsPlaceNothing) {
    const rig_case r = make_rig({0.0, -0.5}, {Eigen::Vector3d::Zero(), Eigen::Vector3d(60, 1, -8)});
    std::vector<cal_frame_set> sets;
    std::vector<set_detections> detections;
    add_set(r, {0}, sets, detections, 3);
    add_set(r, {0, 0}, sets, detections, 3);  // a set naming camera 1 twice
    const model_rig rig2 = place_cameras(sets, detections, r.own);
    ASSERT_EQ(rig2.size(), 2u);
    EXPECT_EQ(rig2[0], r.own[0]);
    EXPECT_EQ(rig2[1], r.own[1]);  // no shared view: the camera keeps its own frame
    EXPECT_EQ(place_cameras(sets, detections, {r.own[0]}).size(), 1u);
}
