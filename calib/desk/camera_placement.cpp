// Relative camera placement: pairwise rigid fits, rotations made consistent through third cameras,
// then a weighted least-squares solve for the camera positions.
#include "camera_placement.h"

#include "dense_svd.h"
#include "model_rotation.h"
#include "rigid_alignment.h"
#include "view_pose.h"

#include <cmath>
#include <map>
#include <utility>

namespace qvs {
namespace calib {

namespace {

using pair_key = std::pair<std::uint64_t, std::uint64_t>;
// First list: the points as placed by the camera with the larger index; second: by the smaller one.
using pair_points = std::map<pair_key, std::pair<std::vector<point_set>, std::vector<point_set>>>;

const rigid_fit& fit_of(const std::map<pair_key, rigid_fit>& fits, std::uint64_t a, std::uint64_t b) {
    static const rigid_fit unobserved;
    const auto it = fits.find({std::min(a, b), std::max(a, b)});
    return it == fits.end() ? unobserved : it->second;
}

}  // namespace

Eigen::MatrixX2d corner_matrix(const board_detection& d) {
    Eigen::MatrixX2d m(static_cast<Eigen::Index>(d.corners.size()), 2);
    for (std::size_t k = 0; k < d.corners.size(); ++k) m.row(static_cast<Eigen::Index>(k)) = d.corners[k].transpose();
    return m;
}

model_rig place_cameras(const std::vector<cal_frame_set>& sets, const std::vector<set_detections>& detections,
                        const model_rig& rig1) {
    const std::size_t n = rig1.size();
    if (n < 2) return rig1;

    // 1. Board points of every shared view, as placed by each camera that found the board.
    pair_points points;
    for (std::size_t s = 0; s < sets.size() && s < detections.size(); ++s) {
        const cal_frame_set& set = sets[s];
        const Eigen::MatrixX3d board = set_board_points(set);
        for (const std::vector<board_detection>& frame : detections[s]) {
            std::vector<std::uint64_t> found;
            std::vector<point_set> placed;
            for (std::size_t k = 0; k < set.camera_indices.size() && k < frame.size(); ++k) {
                if (!frame[k].found) continue;
                const std::uint64_t c = set.camera_indices[k];
                const ModelPose pose = estimate_view_pose({corner_matrix(frame[k])}, board, {rig1[c]});
                const Eigen::Matrix3d r = rodrigues(Eigen::Vector3d(pose[0], pose[1], pose[2]));
                const Eigen::Vector3d t(pose[3], pose[4], pose[5]);
                point_set x;
                x.reserve(static_cast<std::size_t>(board.rows()));
                for (Eigen::Index p = 0; p < board.rows(); ++p) x.push_back(r * board.row(p).transpose() + t);
                found.push_back(c);
                placed.push_back(std::move(x));
            }
            if (found.size() < 2) continue;
            for (std::size_t i = 0; i < found.size(); ++i)
                for (std::size_t j = i + 1; j < found.size(); ++j) {
                    const std::uint64_t a = found[i], b = found[j];
                    // A set that names a camera twice pairs it with itself: no relative placement in that.
                    if (a == b) continue;
                    auto& entry = points[{std::min(a, b), std::max(a, b)}];
                    entry.first.push_back(a > b ? placed[i] : placed[j]);
                    entry.second.push_back(a > b ? placed[j] : placed[i]);
                }
        }
    }

    // 2. Pair fits: R_ab maps points placed by b onto those placed by a.
    std::map<pair_key, rigid_fit> fits;
    for (const auto& entry : points) fits[entry.first] = fit_rigid_transform(entry.second.first, entry.second.second);

    // 3. Each pair's rotation averaged with its chains through every third camera.
    std::map<pair_key, rigid_fit> refined;
    for (std::uint64_t a = 0; a + 1 < n; ++a)
        for (std::uint64_t b = a + 1; b < n; ++b) {
            const rigid_fit& direct = fit_of(fits, a, b);
            Eigen::Matrix3d sum = direct.score * direct.rotation;
            double weight = direct.score;
            for (std::uint64_t k = 0; k < n; ++k) {
                if (k == a || k == b) continue;
                const rigid_fit& f1 = fit_of(fits, k, a);
                const rigid_fit& f2 = fit_of(fits, k, b);
                const Eigen::Matrix3d r1 = k < a ? Eigen::Matrix3d(f1.rotation.transpose()) : f1.rotation;
                const Eigen::Matrix3d r2 = k > b ? Eigen::Matrix3d(f2.rotation.transpose()) : f2.rotation;
                const double w = std::sqrt(f1.score * f2.score);
                sum += w * r1 * r2;
                weight += w;
            }
            refined[{a, b}] = rigid_fit{nearest_rotation(sum), weight};
        }

    // 4. Rotations into camera 0's frame.
    std::vector<Eigen::Matrix3d> rotation(n, Eigen::Matrix3d::Identity());
    for (std::uint64_t m = 1; m < n; ++m) {
        const rigid_fit& direct = fit_of(refined, 0, m);
        Eigen::Matrix3d sum = direct.score * direct.rotation;
        for (std::uint64_t k = 1; k < n; ++k) {
            if (k == m) continue;
            const rigid_fit& f1 = fit_of(refined, 0, k);
            const rigid_fit& f2 = fit_of(refined, k, m);
            const Eigen::Matrix3d r2 = k > m ? Eigen::Matrix3d(f2.rotation.transpose()) : f2.rotation;
            sum += std::sqrt(f1.score * f2.score) * f1.rotation * r2;
        }
        rotation[m] = nearest_rotation(sum);
    }

    // 5. Positions: t_b - t_a = mean of (W_a - W_b) over each pair's points, weighted by n s.
    const Eigen::Index unknowns = static_cast<Eigen::Index>(n) - 1;
    Eigen::MatrixXd a_mat = Eigen::MatrixXd::Zero(unknowns, unknowns);
    Eigen::MatrixXd b_mat = Eigen::MatrixXd::Zero(unknowns, 3);
    for (const auto& entry : points) {
        const std::uint64_t a = entry.first.first, b = entry.first.second;
        Eigen::Vector3d d = Eigen::Vector3d::Zero();
        double count = 0.0;
        const auto& qb = entry.second.first;
        const auto& qa = entry.second.second;
        for (std::size_t v = 0; v < qa.size() && v < qb.size(); ++v)
            for (std::size_t p = 0; p < qa[v].size() && p < qb[v].size(); ++p) {
                d += rotation[b] * qb[v][p] - rotation[a] * qa[v][p];
                count += 1.0;
            }
        const double s = fits[entry.first].score;
        const Eigen::Index ia = static_cast<Eigen::Index>(a) - 1, ib = static_cast<Eigen::Index>(b) - 1;
        if (a >= 1) {
            a_mat(ia, ia) += count * s;
            a_mat(ia, ib) -= count * s;
            a_mat(ib, ia) -= count * s;
            b_mat.row(ia) += s * d.transpose();
        }
        a_mat(ib, ib) += count * s;
        b_mat.row(ib) -= s * d.transpose();
    }
    const Eigen::MatrixXd t = a_mat.bdcSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(b_mat);

    // 6. Move every camera but camera 0.
    model_rig rig2;
    rig2.push_back(rig1[0]);
    for (std::size_t c = 1; c < n; ++c) {
        camera_model m = transform_model(rotation[c], rig1[c]);
        m[C_0] += t(static_cast<Eigen::Index>(c) - 1, 0);
        m[C_1] += t(static_cast<Eigen::Index>(c) - 1, 1);
        m[C_2] += t(static_cast<Eigen::Index>(c) - 1, 2);
        rig2.push_back(std::move(m));
    }
    return rig2;
}

}  // namespace calib
}  // namespace qvs
