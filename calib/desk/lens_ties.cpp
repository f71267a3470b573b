// Spread of a released calibration: the normal equations of the last adjustment at its end, every view's
// pose eliminated, inverted on the directions the views fix, and carried to each camera's projection and to
// the turns between cameras.
#include "lens_ties.h"

#include "model_projection.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <map>

namespace qvs {
namespace calib {

namespace {

// The distortion priors of the desk job's terms, in the cost's units (one over sigma squared).
double prior_information(int id) {
    if (id == rho_0) return 1.0 / (0.05 * 0.05);
    if (id == rho_1) return 1.0 / (0.0005 * 0.0005);
    if (id == rho_2) return 1.0 / (5e-6 * 5e-6);
    return 0.0;
}

// What one camera's corners hold, accumulated over its views: G the pixels' derivatives by the rig's
// parameters (sight lines held), T by a turn of the camera about its centre.
struct camera_sums {
    Eigen::MatrixXd gg, tg;
    Eigen::Matrix3d tt = Eigen::Matrix3d::Zero();
    double corners = 0.0;
};

}  // namespace

rig_spread released_rig_spread(const model_rig& rig, const std::vector<std::vector<int>>& camera_parameters,
                               const std::vector<observation_group>& groups, double variance) {
    const std::size_t cameras = rig.size();
    std::vector<std::vector<int>> ids(cameras);
    std::vector<int> first(cameras, 0);
    int p = 0;
    for (std::size_t c = 0; c < cameras; ++c) {
        first[c] = p;
        if (c < camera_parameters.size())
            for (int id : camera_parameters[c]) ids[c].push_back(id == L ? LAMBDA : id);
        p += static_cast<int>(ids[c].size());
    }
    rig_spread out;
    out.camera_px.assign(cameras, std::numeric_limits<double>::infinity());
    if (p == 0) return out;
    std::vector<camera_sums> sums(cameras);
    for (camera_sums& s : sums) {
        s.gg = Eigen::MatrixXd::Zero(p, p);
        s.tg = Eigen::MatrixXd::Zero(3, p);
    }
    Eigen::MatrixXd information = Eigen::MatrixXd::Zero(p, p);
    const bool with_derivatives = true;
    std::map<int, int> turn_keys{{POSE_RX, 0}, {POSE_RY, 0}, {POSE_RZ, 0}};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const observation_group& g : groups) {
        for (std::size_t a = 0; a < g.cameras.size(); ++a)
            for (std::size_t b = a + 1; b < g.cameras.size(); ++b) pairs.emplace_back(g.cameras[a], g.cameras[b]);
        const Eigen::MatrixX3d board = g.target_points.transpose();
        for (std::size_t v = 0; v < g.rig_from_target.size(); ++v) {
            const ModelPose& pose = g.rig_from_target[v];
            const Eigen::Vector3d rv(pose[0], pose[1], pose[2]), tv(pose[3], pose[4], pose[5]);
            const Eigen::Index n = board.rows();
            const Eigen::Index rows = 2 * n * static_cast<Eigen::Index>(g.cameras.size());
            Eigen::MatrixXd jm = Eigen::MatrixXd::Zero(rows, p), jp(rows, 6);
            for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                const std::uint64_t c = g.cameras[slot];
                camera_model model = rig[c];
                model[LAMBDA] = lambda_from_linearity(model[L]);
                std::map<int, int> wanted;
                for (int id : ids[c]) wanted[id] = 0;
                for (int id = POSE_RX; id <= POSE_TZ; ++id) wanted[id] = 0;
                Eigen::VectorXd x, y;
                derivative_map dx, dy;
                model_project(x, y, dx, dy, board, model, rv, tv, with_derivatives, wanted);
                const Eigen::Index top = 2 * n * static_cast<Eigen::Index>(slot);
                Eigen::MatrixXd g_rows = Eigen::MatrixXd::Zero(2 * n, p);
                for (std::size_t k = 0; k < ids[c].size(); ++k) {
                    g_rows.col(first[c] + static_cast<int>(k)).head(n) = dx[ids[c][k]];
                    g_rows.col(first[c] + static_cast<int>(k)).tail(n) = dy[ids[c][k]];
                }
                for (int k = 0; k < 6; ++k) {
                    jp.col(k).segment(top, n) = dx[POSE_RX + k];
                    jp.col(k).segment(top + n, n) = dy[POSE_RX + k];
                }
                jm.middleRows(top, 2 * n) = g_rows;
                // The same corners about the camera's centre, for a turn of the camera alone.
                const Eigen::Vector3d centre(model[C_0], model[C_1], model[C_2]);
                const Eigen::Matrix3d r = rodrigues(rv);
                Eigen::MatrixX3d about(n, 3);
                for (Eigen::Index i = 0; i < n; ++i)
                    about.row(i) = (r * board.row(i).transpose() + tv - centre).transpose();
                camera_model centred = model;
                centred[C_0] = centred[C_1] = centred[C_2] = 0.0;
                derivative_map tx, ty;
                model_project(x, y, tx, ty, about, centred, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                              with_derivatives, turn_keys);
                Eigen::MatrixXd t_rows(2 * n, 3);
                for (int k = 0; k < 3; ++k) {
                    t_rows.col(k).head(n) = tx[POSE_RX + k];
                    t_rows.col(k).tail(n) = ty[POSE_RX + k];
                }
                if (!g_rows.allFinite() || !t_rows.allFinite()) return out;
                sums[c].gg += g_rows.transpose() * g_rows;
                sums[c].tg += t_rows.transpose() * g_rows;
                sums[c].tt += t_rows.transpose() * t_rows;
                sums[c].corners += static_cast<double>(n);
            }
            if (!jp.allFinite()) return out;
            // The view's pose is free: what its corners tell of the models beyond what a move of the board
            // explains.
            const Eigen::MatrixXd pm = jp.transpose() * jm;
            information += jm.transpose() * jm - pm.transpose() * (jp.transpose() * jp).ldlt().solve(pm);
        }
    }
    for (std::size_t c = 0; c < cameras; ++c)
        for (std::size_t k = 0; k < ids[c].size(); ++k)
            information(first[c] + static_cast<int>(k), first[c] + static_cast<int>(k)) += prior_information(ids[c][k]);
    // Inverted on the directions the views fix, scaled to a unit diagonal so that the cut does not depend on
    // the parameters' units.
    const Eigen::VectorXd scale = information.diagonal().cwiseMax(1e-300).cwiseSqrt().cwiseInverse();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(scale.asDiagonal() * information * scale.asDiagonal());
    if (eig.info() != Eigen::Success) return out;
    const Eigen::VectorXd values = eig.eigenvalues();
    const double cut = 1e-9 * values.maxCoeff();
    Eigen::VectorXd inverse(values.size());
    for (Eigen::Index i = 0; i < values.size(); ++i) inverse[i] = values[i] > cut ? 1.0 / values[i] : 0.0;
    const Eigen::MatrixXd covariance = variance * scale.asDiagonal() * eig.eigenvectors() * inverse.asDiagonal() *
                                       eig.eigenvectors().transpose() * scale.asDiagonal();
    std::vector<Eigen::MatrixXd> turns(cameras);
    for (std::size_t c = 0; c < cameras; ++c) {
        if (!(sums[c].corners > 0.0)) continue;
        turns[c] = sums[c].tt.ldlt().solve(sums[c].tg);
        const Eigen::MatrixXd kept = sums[c].gg - sums[c].tg.transpose() * turns[c];
        out.camera_px[c] = std::sqrt(std::max(0.0, (covariance * kept).trace()) / sums[c].corners);
    }
    for (const auto& [a, b] : pairs) {
        if (turns[a].size() == 0 || turns[b].size() == 0) continue;
        const Eigen::MatrixXd d = turns[b] - turns[a];
        const double deg = std::sqrt(std::max(0.0, (d * covariance * d.transpose()).trace())) * 180.0 / pi;
        if (deg > out.turn_deg) {
            out.turn_deg = deg;
            out.turn_first = a;
            out.turn_second = b;
        }
    }
    return out;
}

}  // namespace calib
}  // namespace qvs
