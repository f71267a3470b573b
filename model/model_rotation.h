#pragma once
// Rigid motion of a sensor model, and rays from a point meeting a sphere about the origin.

#include "camera_model.h"
#include "rigid_transform.h"

namespace qvs {

// A copy of `model` with C, H, V, A and O turned by R; no translation is applied.
camera_model transform_model(const Eigen::Matrix3d& R, const camera_model& model);
// A copy of `model`, given in frame b, moved into frame a by a_from_b: turned as above, then its centre
// C moved by the translation.
camera_model transform_model(const rigid_transform& a_from_b, const camera_model& model);

// Points where the unit rays D leaving `centre` meet the sphere of `radius` about the origin:
// the nearer root when `near` is set, the farther one otherwise. A ray that misses gives NaN.
world_points intersect_rays_sphere(const Eigen::Vector3d& centre, const world_points& rays, double radius, bool near);

}  // namespace qvs
