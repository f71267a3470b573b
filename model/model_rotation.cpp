/*
 * Rotates or rigidly moves a sensor model into another frame, and finds where unit rays from a
 * point meet a sphere about the origin. Each transform_model works on a copy, and the rigid
 * overload rotates first, then shifts C alone.
 */
#include "model_rotation.h"

#include <cmath>

namespace qvs {

camera_model transform_model(const Eigen::Matrix3d& R, const camera_model& model) {
    camera_model out = model;
    const Eigen::Vector3d c(out[C_0], out[C_1], out[C_2]);
    // A and O are stored as two angles, so they become unit vectors here, are turned at 84–85, and
    // go back to angles.
    const Eigen::Vector3d a = unit_from_angles(out[A_th], out[A_ph]);
    const Eigen::Vector3d h(out[H_0], out[H_1], out[H_2]);
    const Eigen::Vector3d v(out[V_0], out[V_1], out[V_2]);
    const Eigen::Vector3d o = unit_from_angles(out[O_th], out[O_ph]);

    const Eigen::Vector3d rc = R * c, rh = R * h, rv = R * v;
    out[C_0] = rc.x();
    out[C_1] = rc.y();
    out[C_2] = rc.z();
    out[H_0] = rh.x();
    out[H_1] = rh.y();
    out[H_2] = rh.z();
    out[V_0] = rv.x();
    out[V_1] = rv.y();
    out[V_2] = rv.z();
    angles_from_unit(out[O_th], out[O_ph], R * o);
    angles_from_unit(out[A_th], out[A_ph], R * a);
    return out;
}

camera_model transform_model(const rigid_transform& a_from_b, const camera_model& model) {
    camera_model out = transform_model(a_from_b.rotation, model);
    out[C_0] += a_from_b.translation.x();
    out[C_1] += a_from_b.translation.y();
    out[C_2] += a_from_b.translation.z();
    return out;
}

world_points intersect_rays_sphere(const Eigen::Vector3d& centre, const world_points& rays, double radius, bool near) {
    const Eigen::Index n = rays.rows();
    // With unit rays, |centre + tD|² = r² gives t = −b ± sqrt(b² + r² − k); centre at origin,
    // radius 2: t = ±2.
    const Eigen::ArrayXd b = rays * centre;
    const double k = centre.squaredNorm();
    const double r2 = radius * radius;
    Eigen::ArrayXd t(n);
    if (near)
        t = -b - (b * b + r2 - k).sqrt();
    else
        t = (r2 + b * b - k).sqrt() - b;
    world_points out(n, 3);
    // Each point is centre + t·ray.
    for (int c = 0; c < 3; ++c) out.col(c).array() = centre[c] + t * rays.col(c).array();
    return out;
}

}  // namespace qvs
