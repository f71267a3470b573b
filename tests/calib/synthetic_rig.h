#pragma once
// A synthetic multi-camera rig and chessboard views rendered through known models, for the solver
// tests and the benchmark. Nothing here reads files; the random generator is seeded. Compiled once
// (synthetic_rig.cpp, the qvs_synthetic_rig library) for every program that renders with it.

#include "lm_optimise.h"
#include "model_projection.h"
#include "model_rotation.h"

#include <cmath>
#include <random>
#include <vector>

namespace synthetic {

using qvs::camera_model;
using qvs::ModelPose;

// The nominal model of a camera looking along -z (picture centre at the middle of the frame).
camera_model nominal_model(int w, int h, double hfov_deg, int lens);

Eigen::Matrix3d rotation_about(const Eigen::Vector3d& axis, double angle);

// Picture centre column and row, A.H and A.V.
Eigen::Vector2d picture_centre(camera_model m);

// Horizontal focal length in pixels, |H - (A.H) A| (1 + rho_0): rho_0 scales the radius exactly as
// the focal length does, so only their product is fixed by pictures.
double focal_length(camera_model m);

// Orientation of the camera's frame (picture x, picture y, axis) in the rig frame: the rotation of the
// RQ split of (H; V; A), so a skew between H and V does not tilt it.
Eigen::Matrix3d camera_frame(camera_model m);

// Angle in degrees between the relative rotations of cameras a and b in two rigs, taken in camera a's
// frame so that a rotation of the whole rig does not count.
double relative_rotation_error_deg(const std::vector<camera_model>& truth, const std::vector<camera_model>& est,
                                   std::size_t a, std::size_t b);

Eigen::Matrix3Xd board_points(int cols, int rows, double square);

struct scene {
    std::vector<camera_model> truth;
    std::vector<qvs::calib::observation_group> groups;  // observed with noise, true poses
    int width = 0, height = 0;
};

struct scene_options {
    int cameras = 3;
    int lens = 1;  // 0 rectilinear, 1 fisheye
    double hfov = 190.0;
    int width = 1280, height = 960;
    int board_cols = 9, board_rows = 6;
    double square = 40.0;
    int views_per_camera = 16;
    int views_per_pair = 16;
    double noise = 0.1;
    unsigned seed = 7;
};

// Projects without the derivative form's lack of limits; false when a point leaves the picture or
// lies beyond the lens's valid field.
bool render(const camera_model& model_in, const Eigen::Matrix3Xd& pts, const ModelPose& pose, int w, int h,
            Eigen::MatrixX2d& out);

// Cameras spread evenly in yaw around the rig's vertical axis, each a little off the centre.
scene make_scene(const scene_options& o);

// The same models moved away from the truth, as a calibration would start.
std::vector<camera_model> perturbed(const std::vector<camera_model>& truth, unsigned seed);

void perturb_poses(std::vector<qvs::calib::observation_group>& groups, unsigned seed);

std::vector<int> all_model_parameters();

}  // namespace synthetic
