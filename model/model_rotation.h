#pragma once
// Rigid rotation of a sensor model, and rays from a point meeting a sphere about the origin.

#include "camera_model.h"

namespace qvs {

// A copy of `model` with C, H, V, A and O turned by R; no translation is applied.
camera_model transform_model(const Eigen::Matrix3d& R, const camera_model& model);

// Points where the unit rays D leaving `centre` meet the sphere of `radius` about the origin:
// the nearer root when `near` is set, the farther one otherwise. A ray that misses gives NaN.
world_points intersect_rays_sphere(const Eigen::Vector3d& centre, const world_points& rays, double radius, bool near);

}  // namespace qvs
