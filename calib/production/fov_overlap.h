#pragma once
// Which cameras of a rig design can see a common part of the scene: picture borders as closed
// polygons of great-circle arcs, pictures as fans of arcs from their centre, and arc crossings.

#include "camera_model.h"

#include <Eigen/Dense>

namespace qvs {
namespace calib {

constexpr int fov_arc_count = 32;

struct arc_set {
    Eigen::Matrix3Xd starts;   // unit start direction of each arc
    Eigen::Matrix3Xd normals;  // start x end, not normalised
    Eigen::VectorXd lengths;   // radians
};

// The 32 picture points the border and the spokes run through (row 0 x, row 1 y).
Eigen::Matrix2Xd fov_border_samples(int width, int height, bool elliptic);

void set_arcs(arc_set& out, const Eigen::Matrix3Xd& starts, const Eigen::Matrix3Xd& ends);
void fov_border(arc_set& out, const camera_model& model, int width, int height, bool elliptic);
void fov_spokes(arc_set& out, const camera_model& model, int width, int height, bool elliptic);
bool arc_meets_set(const Eigen::Vector3d& start, const Eigen::Vector3d& normal, double length, const arc_set& set);
// Not symmetric: the driver asks only with the border of the lower camera and the spokes of the higher.
bool fov_overlap(const arc_set& border, const arc_set& spokes);

}  // namespace calib
}  // namespace qvs
