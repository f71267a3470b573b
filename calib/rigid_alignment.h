#pragma once
// Rotation that best aligns two collections of corresponding 3-D points, with a fit score.

#include <Eigen/Dense>

#include <vector>

namespace qvs {
namespace calib {

struct rigid_fit {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    double score = 0.0;
};

using point_set = std::vector<Eigen::Vector3d>;

Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& m);
rigid_fit fit_rigid_transform(const std::vector<point_set>& first, const std::vector<point_set>& second);

}  // namespace calib
}  // namespace qvs
