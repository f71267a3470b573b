#pragma once
// Rotation that best aligns two collections of corresponding 3-D points, with a fit score.

#include <Eigen/Dense>

#include <vector>

namespace qvs {
namespace calib {

struct rigid_fit {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // second_from_first: R * first ~ second
    double score = 0.0;                                      // 1 / RMS residual in the points' units; higher is better
};

using point_set = std::vector<Eigen::Vector3d>;

Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& m);
// The rotation R, about the two centroids, with R * (first_j - centroid) ~ (second_j - centroid) in the
// least-squares sense; the translation between the centroids is not returned. The sets of each side are
// joined in order and paired point by point, up to the shorter side. The score is sqrt(n / e), e the sum
// of squared residuals (at least 0.001): the inverse of the RMS residual. No points: identity, score 0.
rigid_fit fit_rigid_transform(const std::vector<point_set>& first, const std::vector<point_set>& second);

}  // namespace calib
}  // namespace qvs
