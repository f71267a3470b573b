// Relative camera placement: pairwise rigid fits, rotations made consistent through third cameras,
// then a weighted least-squares solve for the camera positions.
#include "camera_placement.h"

#include "dense_svd.h"
#include "model_rotation.h"
#include "rigid_alignment.h"
#include "rigid_transform.h"
#include "view_pose.h"

#include <cmath>
#include <map>
#include <utility>

namespace qvs {
namespace calib {

namespace {

using pair_key = std::pair<std::uint64_t, std::uint64_t>;

// The board points of the views cameras a < b shared, view by view, in each camera's own frame.
struct shared_views {
    std::vector<point_set> in_a, in_b;
};

// A pair's rotation with its weight, stored under (a, b), a < b, as a_from_b.
struct weighted_rotation {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    double weight = 0.0;
};

// to_from_from out of the pair's entry, turned back when the pair is stored the other way round; a pair
// never observed gives the identity with weight 0.
weighted_rotation rotation_between(const std::map<pair_key, weighted_rotation>& rotations, std::uint64_t to,
                                   std::uint64_t from) {
    const auto it = rotations.find({std::min(to, from), std::max(to, from)});
    if (it == rotations.end()) return {};
    if (to < from) return it->second;
    return {it->second.rotation.transpose(), it->second.weight};
}

}  // namespace

Eigen::MatrixX2d corner_matrix(const board_detection& d) {
    Eigen::MatrixX2d m(static_cast<Eigen::Index>(d.corners.size()), 2);
    for (std::size_t k = 0; k < d.corners.size(); ++k) m.row(static_cast<Eigen::Index>(k)) = d.corners[k].transpose();
    return m;
}

model_rig place_cameras(const std::vector<cal_frame_set>& sets, const std::vector<set_detections>& detections,
                        const model_rig& own_frame_rig) {
    const std::size_t n = own_frame_rig.size();
    if (n < 2) return own_frame_rig;

    // 1. Board points of every shared view, as placed by each camera that found the board.
    std::map<pair_key, shared_views> points;
    for (std::size_t s = 0; s < sets.size() && s < detections.size(); ++s) {
        const cal_frame_set& set = sets[s];
        const Eigen::MatrixX3d board = set_board_points(set);
        for (const std::vector<board_detection>& frame : detections[s]) {
            std::vector<std::uint64_t> found;
            std::vector<point_set> placed;
            for (std::size_t k = 0; k < set.camera_indices.size() && k < frame.size(); ++k) {
                if (!frame[k].found) continue;
                const std::uint64_t c = set.camera_indices[k];
                const rigid_transform camera_from_board =
                    transform_of(estimate_view_pose({corner_matrix(frame[k])}, board, {own_frame_rig[c]}));
                point_set x;
                x.reserve(static_cast<std::size_t>(board.rows()));
                for (Eigen::Index p = 0; p < board.rows(); ++p)
                    x.push_back(camera_from_board.transform_point(board.row(p).transpose()));
                found.push_back(c);
                placed.push_back(std::move(x));
            }
            if (found.size() < 2) continue;
            for (std::size_t i = 0; i < found.size(); ++i)
                for (std::size_t j = i + 1; j < found.size(); ++j) {
                    const std::uint64_t a = found[i], b = found[j];
                    // A set that names a camera twice pairs it with itself: no relative placement in that.
                    if (a == b) continue;
                    shared_views& entry = points[{std::min(a, b), std::max(a, b)}];
                    entry.in_a.push_back(a < b ? placed[i] : placed[j]);
                    entry.in_b.push_back(a < b ? placed[j] : placed[i]);
                }
        }
    }

    // 2. Pair fits: a_from_b carries the points camera b placed onto those camera a placed.
    std::map<pair_key, weighted_rotation> fits;
    for (const auto& entry : points) {
        const rigid_fit fit = fit_rigid_transform(entry.second.in_b, entry.second.in_a);
        fits[entry.first] = {fit.second_from_first.rotation, fit.score};
    }

    // 3. Each pair's rotation averaged with its chains a_from_k * k_from_b through every third camera.
    std::map<pair_key, weighted_rotation> refined;
    for (std::uint64_t a = 0; a + 1 < n; ++a)
        for (std::uint64_t b = a + 1; b < n; ++b) {
            const weighted_rotation a_from_b = rotation_between(fits, a, b);
            Eigen::Matrix3d sum = a_from_b.weight * a_from_b.rotation;
            double weight = a_from_b.weight;
            for (std::uint64_t k = 0; k < n; ++k) {
                if (k == a || k == b) continue;
                const weighted_rotation a_from_k = rotation_between(fits, a, k);
                const weighted_rotation k_from_b = rotation_between(fits, k, b);
                const double w = std::sqrt(a_from_k.weight * k_from_b.weight);
                sum += w * a_from_k.rotation * k_from_b.rotation;
                weight += w;
            }
            refined[{a, b}] = {nearest_rotation(sum), weight};
        }

    // 4. Rotations into camera 0's frame, the rig's: rig_from_m averaged with rig_from_k * k_from_m.
    std::vector<rigid_transform> rig_from_camera(n);
    for (std::uint64_t m = 1; m < n; ++m) {
        const weighted_rotation rig_from_m = rotation_between(refined, 0, m);
        Eigen::Matrix3d sum = rig_from_m.weight * rig_from_m.rotation;
        for (std::uint64_t k = 1; k < n; ++k) {
            if (k == m) continue;
            const weighted_rotation rig_from_k = rotation_between(refined, 0, k);
            const weighted_rotation k_from_m = rotation_between(refined, k, m);
            sum += std::sqrt(rig_from_k.weight * k_from_m.weight) * rig_from_k.rotation * k_from_m.rotation;
        }
        rig_from_camera[m].rotation = nearest_rotation(sum);
    }

    // 5. Positions: t_b - t_a = mean of (W_a - W_b) over each pair's points, weighted by n s.
    const Eigen::Index unknowns = static_cast<Eigen::Index>(n) - 1;
    Eigen::MatrixXd a_mat = Eigen::MatrixXd::Zero(unknowns, unknowns);
    Eigen::MatrixXd b_mat = Eigen::MatrixXd::Zero(unknowns, 3);
    for (const auto& entry : points) {
        const std::uint64_t a = entry.first.first, b = entry.first.second;
        Eigen::Vector3d d = Eigen::Vector3d::Zero();
        double count = 0.0;
        const std::vector<point_set>& qa = entry.second.in_a;
        const std::vector<point_set>& qb = entry.second.in_b;
        // Turned only: the translations are what this step solves for.
        for (std::size_t v = 0; v < qa.size() && v < qb.size(); ++v)
            for (std::size_t p = 0; p < qa[v].size() && p < qb[v].size(); ++p) {
                d += rig_from_camera[b].rotation * qb[v][p] - rig_from_camera[a].rotation * qa[v][p];
                count += 1.0;
            }
        const double s = fits[entry.first].weight;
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
    for (std::size_t c = 1; c < n; ++c) rig_from_camera[c].translation = t.row(static_cast<Eigen::Index>(c) - 1);

    // 6. Move every camera but camera 0 into the rig's frame.
    model_rig rig;
    rig.push_back(own_frame_rig[0]);
    for (std::size_t c = 1; c < n; ++c) rig.push_back(transform_model(rig_from_camera[c], own_frame_rig[c]));
    return rig;
}

}  // namespace calib
}  // namespace qvs
