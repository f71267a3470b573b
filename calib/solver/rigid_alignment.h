#pragma once
// Rigid motion that best aligns two collections of corresponding 3-D points, with a fit score.

#include "rigid_transform.h"

#include <Eigen/Dense>

#include <vector>

namespace qvs {
namespace calib {

struct rigid_fit {
    rigid_transform second_from_first;  // second_from_first.transform_point(first_j) ~ second_j
    double score = 0.0;                 // 1 / RMS residual in the points' units; higher is better
};

using point_set = std::vector<Eigen::Vector3d>;

Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& m);
// The rotation R, about the two centroids, with R * (first_j - centroid) ~ (second_j - centroid) in the
// least-squares sense, and the translation that then carries the first centroid onto the second. The sets
// of each side are joined in order and paired point by point, up to the shorter side. The score is
// sqrt(n / e), e the sum of squared residuals (at least 0.001): the inverse of the RMS residual. No points:
// identity, score 0.
rigid_fit fit_rigid_transform(const std::vector<point_set>& first, const std::vector<point_set>& second);

}  // namespace calib
}  // namespace qvs
