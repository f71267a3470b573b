#include "view_pose.h"

#include "dense_svd.h"
#include "desk_options.h"
#include "lm_optimise.h"
#include "model_unprojection.h"
#include "rigid_transform.h"

#include <cmath>

namespace qvs {
namespace calib {

namespace {

// Null vector of M: the right singular vector of the smallest singular value, found without the
// columns that are identically zero (a flat board empties three). On exact data those columns and
// the solution all have singular value 0, and a plain decomposition may return any mix of them.
Eigen::VectorXd null_vector(const Eigen::MatrixXd& m) {
    std::vector<Eigen::Index> kept;
    for (Eigen::Index j = 0; j < m.cols(); ++j)
        if (m.col(j).cwiseAbs().maxCoeff() != 0.0) kept.push_back(j);
    Eigen::VectorXd x = Eigen::VectorXd::Zero(m.cols());
    if (kept.empty()) return x;
    Eigen::MatrixXd reduced(m.rows(), static_cast<Eigen::Index>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k) reduced.col(static_cast<Eigen::Index>(k)) = m.col(kept[k]);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(reduced, Eigen::ComputeFullV);
    Eigen::VectorXd v = svd.matrixV().col(reduced.cols() - 1);
    for (std::size_t k = 0; k < kept.size(); ++k) x[kept[k]] = v[static_cast<Eigen::Index>(k)];
    return x;
}

Eigen::Matrix3d orthonormal_part(const Eigen::Matrix3d& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.matrixU() * svd.matrixV().transpose();
}

}  // namespace

ModelPose estimate_view_pose(const std::vector<Eigen::MatrixX2d>& corner_lists, const Eigen::MatrixX3d& board_points,
                             const std::vector<camera_model>& camera_models) {
    if (corner_lists.empty() || camera_models.empty()) return ModelPose();
    const Eigen::Index n = board_points.rows();
    camera_model first = camera_models[0];
    world_points rays;
    model_unproject(rays, corner_lists[0], first);
    Eigen::Vector3d centre = model_centre(first);

    // Normalisation of the board points.
    Eigen::Vector3d c = n > 0 ? Eigen::Vector3d(board_points.colwise().mean().transpose()) : Eigen::Vector3d::Zero();
    double h = n > 0 ? std::sqrt((board_points.rowwise() - c.transpose()).rowwise().squaredNorm().mean()) : 1.0;
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.block<3, 3>(0, 0) /= h;
    t.block<3, 1>(0, 3) = -c / h;

    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(3 * n, 12);
    for (Eigen::Index i = 0; i < n; ++i) {
        Eigen::Vector4d q = t * Eigen::Vector4d(board_points(i, 0), board_points(i, 1), board_points(i, 2), 1.0);
        Eigen::RowVector4d qt = q.transpose();
        double rx = rays(i, 0), ry = rays(i, 1), rz = rays(i, 2);
        m.block<1, 4>(3 * i, 4) = rz * qt;
        m.block<1, 4>(3 * i, 8) = -ry * qt;
        m.block<1, 4>(3 * i + 1, 0) = -rz * qt;
        m.block<1, 4>(3 * i + 1, 8) = rx * qt;
        m.block<1, 4>(3 * i + 2, 0) = ry * qt;
        m.block<1, 4>(3 * i + 2, 4) = -rx * qt;
    }
    Eigen::VectorXd x = null_vector(m);
    Eigen::Matrix<double, 3, 4> xm;
    for (int k = 0; k < 3; ++k) xm.row(k) = x.segment<4>(4 * k).transpose();
    Eigen::Matrix<double, 3, 4> p = xm * t;

    double s = (1.0 / p.col(0).norm() + 1.0 / p.col(1).norm()) / 2.0;
    p *= s;
    p.col(2) = p.col(0).cross(p.col(1)).normalized();

    // A board pose in the rig's axes about the first camera's centre, where the rays start, scored by how
    // far its points lie along their rays.
    auto candidate = [&](const Eigen::Matrix<double, 3, 4>& base, rigid_transform& centre_from_board) {
        Eigen::Matrix<double, 3, 4> pk = base / base.leftCols<3>().determinant();
        centre_from_board.rotation = orthonormal_part(pk.leftCols<3>());
        centre_from_board.translation = pk.col(3);
        double score = 0.0;
        for (Eigen::Index i = 0; i < n; ++i)
            score += centre_from_board.transform_point(board_points.row(i).transpose()).dot(rays.row(i).transpose());
        return score;
    };
    rigid_transform as_solved, turned_over;
    double score1 = candidate(p, as_solved);
    Eigen::Matrix<double, 3, 4> p2 = p;
    p2.col(2) = -p2.col(2);
    double score2 = candidate(p2, turned_over);
    rigid_transform rig_from_board = score2 > score1 ? turned_over : as_solved;
    rig_from_board.translation += centre;
    const ModelPose pose = pose_of(rig_from_board);

    // Refinement over every given camera with fixed models.
    const std::size_t cams = std::min(corner_lists.size(), camera_models.size());
    std::vector<std::uint64_t> indices(cams);
    for (std::size_t k = 0; k < cams; ++k) indices[k] = k;
    std::vector<Eigen::MatrixX2d> view(corner_lists.begin(), corner_lists.begin() + static_cast<long>(cams));
    std::vector<observation_group> groups{observation_group(indices, board_points.transpose(), {view}, {pose})};
    model_rig rig(camera_models.begin(), camera_models.begin() + static_cast<long>(cams));
    // The pipeline's options, with the stepwise damping a single board's pose has always been refined with.
    lm_options options = desk_lm_options(false);
    options.damping = lm_damping::stepwise;
    qa_measures local;
    model_rig out_rig;
    std::vector<observation_group> out_groups;
    lm_optimise(local, out_rig, out_groups, rig, groups, std::vector<std::vector<int>>(cams), {18, 19, 20, 21, 22, 23},
                {}, {}, options);
    return out_groups[0].rig_from_target[0];
}

}  // namespace calib
}  // namespace qvs
