#pragma once
// A rigid motion named for its frames. A transform called `a_from_b` carries coordinates given in
// frame b into frame a: p_a = rotation * p_b + translation. Names then chain visibly:
// a_from_b * b_from_c is a_from_c, and a_from_b.inverse() is b_from_a.

#include "camera_model.h"

#include <Eigen/Dense>

namespace qvs {

struct rigid_transform {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();

    // b_from_a for this a_from_b: R^T and -R^T t.
    rigid_transform inverse() const {
        rigid_transform out;
        out.rotation = rotation.transpose();
        out.translation = -(out.rotation * translation);
        return out;
    }
    // A point moves with the frame's origin: R p + t.
    Eigen::Vector3d transform_point(const Eigen::Vector3d& p) const { return rotation * p + translation; }
    // A direction (a ray, an axis, a difference of points) only turns: R d.
    Eigen::Vector3d transform_direction(const Eigen::Vector3d& d) const { return rotation * d; }
};

// a_from_b * b_from_c = a_from_c.
inline rigid_transform operator*(const rigid_transform& a_from_b, const rigid_transform& b_from_c) {
    rigid_transform a_from_c;
    a_from_c.rotation = a_from_b.rotation * b_from_c.rotation;
    a_from_c.translation = a_from_b.rotation * b_from_c.translation + a_from_b.translation;
    return a_from_c;
}

// The transform a pose's six parameters stand for: the rotation of its rotation vector, then its translation.
inline rigid_transform transform_of(const ModelPose& pose) {
    rigid_transform out;
    out.rotation = rodrigues(Eigen::Vector3d(pose[0], pose[1], pose[2]));
    out.translation = Eigen::Vector3d(pose[3], pose[4], pose[5]);
    return out;
}

// The six parameters of a transform: its rotation vector, then its translation.
inline ModelPose pose_of(const rigid_transform& transform) {
    const Eigen::Vector3d r = rotation_to_vector(transform.rotation);
    ModelPose pose;
    for (int k = 0; k < 3; ++k) {
        pose[k] = r[k];
        pose[3 + k] = transform.translation[k];
    }
    return pose;
}

}  // namespace qvs
