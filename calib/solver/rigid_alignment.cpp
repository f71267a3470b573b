/*
 * Least-squares rigid alignment of paired 3-D points. fit_rigid_transform centres both sides and
 * sums their cross-covariance. nearest_rotation then projects that sum onto a proper rotation
 * through its SVD.
 */
#include "rigid_alignment.h"

#include <algorithm>
#include <cmath>

namespace qvs {
namespace calib {

Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d u = svd.matrixU(), v = svd.matrixV();
    // When U and V have determinants of opposite sign, U V^T would be a reflection, so the third
    // direction is flipped and the result keeps determinant +1.
    Eigen::Vector3d d(1.0, 1.0, u.determinant() * v.determinant());
    return u * d.asDiagonal() * v.transpose();
}

rigid_fit fit_rigid_transform(const std::vector<point_set>& first, const std::vector<point_set>& second) {
    point_set a, b;
    for (const auto& s : first) a.insert(a.end(), s.begin(), s.end());
    for (const auto& s : second) b.insert(b.end(), s.begin(), s.end());
    std::size_t n = std::min(a.size(), b.size());
    rigid_fit fit;
    if (n == 0) return fit;
    Eigen::Vector3d ca = Eigen::Vector3d::Zero(), cb = Eigen::Vector3d::Zero();
    for (std::size_t j = 0; j < n; ++j) {
        ca += a[j];
        cb += b[j];
    }
    ca /= static_cast<double>(n);
    cb /= static_cast<double>(n);
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t j = 0; j < n; ++j) h += (b[j] - cb) * (a[j] - ca).transpose();
    const Eigen::Matrix3d r = nearest_rotation(h);
    fit.second_from_first.rotation = r;
    fit.second_from_first.translation = cb - r * ca;
    double e = 0.0;
    for (std::size_t j = 0; j < n; ++j) e += (r * (a[j] - ca) - (b[j] - cb)).squaredNorm();
    // The 0.001 floor caps the score for exact fits: n = 4, e = 0 gives sqrt(4000), about 63.2.
    fit.score = std::sqrt(static_cast<double>(n) / std::max(e, 0.001));
    return fit;
}

}  // namespace calib
}  // namespace qvs
