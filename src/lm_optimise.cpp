// Bundle adjustment. Each view touches only the model columns of its own cameras, so the normal
// equations are assembled per camera slot from compact blocks: the per-camera block of A, the view's
// pose block B_v, and C_v restricted to the view's model columns. The zero parts of the full
// per-view layout are never stored or multiplied.
#include "lm_optimise.h"

#include "model_projection.h"

#include <cmath>
#include <limits>
#include <map>

namespace qvs {
namespace calib {

// Inverse of lambda_from_linearity for both signs: l = 3 gives lambda 9 and back sqrt(9) = 3; l =
// -2 gives lambda -0.5 * 4 = -2 and back -sqrt(4) = -2.
double linearity_from_lambda(double lambda) { return lambda >= 0.0 ? std::sqrt(lambda) : -std::sqrt(-2.0 * lambda); }
double lambda_from_linearity(double l) { return l >= 0.0 ? l * l : -0.5 * l * l; }

// Reads the three rotation entries of a view's pose step through pose_index. A component whose id
// has no column (-1) gets zero, so only listed pose parameters move. pose_index must reach POSE_RX
// + 2.
Eigen::Vector3d pose_rotation_of(const Eigen::VectorXd& step, const std::vector<int>& pose_index) {
    Eigen::Vector3d out;
    for (int k = 0; k < 3; ++k) {
        int i = pose_index[POSE_RX + k];
        out[k] = i >= 0 ? step[i] : 0.0;
    }
    return out;
}

Eigen::Vector3d pose_translation_of(const Eigen::VectorXd& step, const std::vector<int>& pose_index) {
    Eigen::Vector3d out;
    for (int k = 0; k < 3; ++k) {
        int i = pose_index[POSE_TX + k];
        out[k] = i >= 0 ? step[i] : 0.0;
    }
    return out;
}

namespace {

using weight_set = std::vector<std::vector<std::vector<Eigen::VectorXd>>>;  // group, view, slot
using pose_set = std::vector<std::vector<ModelPose>>;                      // group, view

// A camera's free columns: the parameter id (L read as LAMBDA) and its column.
struct column {
    // Parameter id as stored in the model. index is its model column in 0..n-1, shared by A, g_m
    // and the solved step x.
    int id;
    int index;
};

// Compact normal-equation blocks of one view. evaluate rebuilds and scales them on every call;
// trial reads them to eliminate the view's pose and then back-substitute its pose step.
struct view_blocks {
    std::vector<int> columns;  // model columns of the view's cameras, slot order
    Eigen::MatrixXd b;         // np x np
    Eigen::MatrixXd c;         // columns.size() x np
    Eigen::VectorXd g_p;       // np
};

// Rebuilt from scratch by each evaluate call. The reported result uses the set from the last call.
struct statistics {
    std::int32_t full_views = 0;
    double max_error = 0.0, error_sum = 0.0, weighted_coords = 0.0;
    double min_distance = std::numeric_limits<double>::infinity(), max_distance = 0.0;
    std::vector<std::int32_t> group_full, group_coords;
    std::vector<double> group_max, group_sum, group_min_distance, group_max_distance;
    std::vector<std::vector<double>> group_distances;
    std::vector<std::vector<bool>> group_flags;
};

// Fixed layout of the unknowns: n model columns shared by every view, and np pose columns repeated
// in each view.
struct problem {
    std::size_t rig_size = 0;
    int n = 0, np = 0;
    std::vector<std::vector<column>> columns;   // per camera, in index-map order (by id)
    std::vector<std::map<int, int>> wanted;     // per camera: ids for the projection's derivatives
    std::vector<int> pose_index;                // id -> index or -1, ids 0..23
    std::vector<int> pose_ids;                  // index -> id (last listing wins)
    // Target points are stored 3 x N (cols() is the point count), so each group is transposed once
    // to N x 3 for model_project.
    std::vector<Eigen::MatrixX3d> points;       // per group, N x 3
};

// Pose layout: entries 0..2 hold the rotation and 3..5 the translation. The trial step adds to
// these same entries.
Eigen::Vector3d rotation_of(const ModelPose& p) { return Eigen::Vector3d(p[0], p[1], p[2]); }
Eigen::Vector3d translation_of(const ModelPose& p) { return Eigen::Vector3d(p[3], p[4], p[5]); }

// fill skips a null result, which leaves that Jacobian column zero.
const Eigen::VectorXd* find_derivative(const derivative_map& m, int id) { return m.find(id); }

}  // namespace

// Levenberg-Marquardt over the listed camera parameters and the per-view pose parameters. Each
// iteration builds damped normal equations at the committed state, eliminates every view's pose
// block, solves for the model step and back-substitutes each pose step. A trial is kept only if
// its cost drops. groups is updated in place with the accepted poses.
void lm_optimise(qa_measures& result, model_rig& optimised_rig, std::vector<observation_group>& optimised_groups,
                 const model_rig& rig_in, std::vector<observation_group>& groups,
                 const std::vector<std::vector<int>>& camera_parameters, const std::vector<int>& pose_parameters,
                 const std::vector<cost_term>& model_terms, const std::vector<pose_cost_term>& pose_terms,
                 const lm_options& options, lm_counts* counts) {
    problem pb;
    // Works on a copy, so rig_in keeps its values while the copy's LAMBDA entries are overwritten
    // below.
    model_rig rig = rig_in;
    pb.rig_size = rig.size();
    const std::size_t K = rig.size();

    // Set-up: column indices per camera (a later listing of the same id takes a new column).
    pb.columns.resize(K);
    pb.wanted.resize(K);
    for (std::size_t c = 0; c < K; ++c) {
        std::map<int, int> index_map;
        // Cameras beyond camera_parameters get no model columns but still take part in views
        // through their pose derivatives.
        if (c < camera_parameters.size())
            for (int id : camera_parameters[c]) index_map[id == L ? LAMBDA : id] = pb.n++;
        // std::map orders by id, so a camera's columns are listed in id order while their indices
        // follow listing order. L and LAMBDA fold into one LAMBDA column.
        for (const auto& e : index_map) pb.columns[c].push_back({e.first, e.second});
        if (c < camera_parameters.size())
            for (int id : camera_parameters[c]) {
                // Both L and LAMBDA are requested when L is listed, because the column's id is
                // LAMBDA.
                pb.wanted[c][id] = 0;
                if (id == L) pb.wanted[c][LAMBDA] = 0;
            }
        // Every camera also asks for the pose derivatives, which fill copies into the pose columns
        // of each slot.
        for (int id : pose_parameters) pb.wanted[c][id] = 0;
    }
    pb.pose_index.assign(24, -1);
    for (int id : pose_parameters) {
        // An id outside 0..23 still takes a pose column, but no id maps back to it. Its Jacobian
        // stays zero and its step is never applied.
        if (id >= 0 && id < 24) pb.pose_index[id] = pb.np;
        ++pb.np;
    }
    pb.pose_ids.assign(pb.np, -1);
    for (int id = 0; id < 24; ++id)
        if (pb.pose_index[id] >= 0) pb.pose_ids[pb.pose_index[id]] = id;
    // The solve moves LAMBDA; trial derives L back from it after every step.
    for (auto& m : rig) m[LAMBDA] = lambda_from_linearity(m[L]);

    const int n = pb.n, np = pb.np;
    for (const auto& g : groups) pb.points.push_back(g.target_points.transpose());

    weight_set weights(groups.size());
    std::size_t view_count = 0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const auto& g = groups[gi];
        weights[gi].resize(g.poses.size());
        for (auto& v : weights[gi])
            v.assign(g.cameras.size(), Eigen::VectorXd::Ones(g.target_points.cols()));
        view_count += g.poses.size();
    }
    // Marquardt scales with a 1e-8 floor, so the inverses below stay finite for untouched columns.
    // They persist across iterations and never shrink.
    Eigen::VectorXd d_m = Eigen::VectorXd::Constant(n, 1e-8), d_p = Eigen::VectorXd::Constant(np, 1e-8);
    // sigma starts at 3 and is replaced after the first accepted step. Until then it sets the
    // residual scale and the outlier threshold.
    double lambda = 0.01, sigma = 3.0;
    long long step_count = 0;
    int rejected_total = 0;

    Eigen::MatrixXd a(n, n);
    Eigen::VectorXd g_m(n);
    // One block per view across all groups, in group-then-view order. trial walks the same order
    // with its own counter.
    std::vector<view_blocks> views(view_count);
    statistics stats;

    Eigen::VectorXd proj_x, proj_y;
    derivative_map dx, dy;
    const bool with_derivatives = true, without_derivatives = false;
    const std::map<int, int> no_keys;

    // Per slot: the camera's own columns, then the pose columns. Buffers live across iterations so the
    // loop does not allocate per slot.
    Eigen::MatrixXd jac, jtj;
    Eigen::VectorXd res, jtr;

    // Returns the sum of squared weighted residuals divided by s^2 at the committed rig, poses and
    // weights. It also refills a, g_m, every view's blocks and stats, then applies the Marquardt
    // scaling to the blocks.
    auto evaluate = [&]() -> double {
        const double s = options.scale_by_sigma ? sigma : 1.0;
        stats = statistics();
        const std::size_t G = groups.size();
        stats.group_full.assign(G, 0);
        stats.group_coords.assign(G, 0);
        stats.group_max.assign(G, 0.0);
        stats.group_sum.assign(G, 0.0);
        stats.group_min_distance.assign(G, std::numeric_limits<double>::infinity());
        stats.group_max_distance.assign(G, 0.0);
        stats.group_distances.assign(G, {});
        stats.group_flags.assign(G, {});
        // a and g_m are accumulated with +=, so they must start each evaluation at zero.
        a.setZero();
        g_m.setZero();
        double cost = 0.0;
        std::size_t vi = 0;
        for (std::size_t gi = 0; gi < G; ++gi) {
            observation_group& g = groups[gi];
            const Eigen::Index N = g.target_points.cols();
            for (std::size_t v = 0; v < g.poses.size(); ++v, ++vi) {
                view_blocks& vb = views[vi];
                // The view's columns are the concatenation of its cameras' columns in slot order.
                // col_offset below walks the rows of vb.c in that same order.
                vb.columns.clear();
                for (std::uint64_t c : g.cameras)
                    for (const column& col : pb.columns[c]) vb.columns.push_back(col.index);
                vb.b.setZero(np, np);
                vb.c.setZero(static_cast<Eigen::Index>(vb.columns.size()), np);
                vb.g_p.setZero(np);
                const ModelPose& pose = g.poses[v];
                const Eigen::Vector3d rv = rotation_of(pose), tv = translation_of(pose);
                // With weights of only 1 and 0, a slot's weights sum to N only when none of its
                // points was cut. A single cut point therefore makes the view not full.
                bool full = true;
                Eigen::Index col_offset = 0;
                for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                    const std::uint64_t c = g.cameras[slot];
                    const auto& cols = pb.columns[c];
                    const Eigen::Index nc = static_cast<Eigen::Index>(cols.size());
                    model_project(proj_x, proj_y, dx, dy, pb.points[gi], rig[c], rv, tv, with_derivatives,
                                  pb.wanted[c]);
                    const Eigen::MatrixX2d& obs = g.image_points[v][slot];
                    const Eigen::VectorXd& w = weights[gi][v][slot];
                    // Rows are N x residuals followed by N y residuals. Columns are the camera's
                    // nc columns followed by the np pose columns. Zeroing keeps columns without
                    // derivatives at zero.
                    jac.setZero(2 * N, nc + np);
                    res.resize(2 * N);
                    for (Eigen::Index i = 0; i < N; ++i) {
                        // Residual is observed minus projected, with the Jacobian taken of the
                        // projection. The solved step is therefore added to the parameters, not
                        // subtracted.
                        double ex = obs(i, 0) - proj_x[i], ey = obs(i, 1) - proj_y[i];
                        res[i] = w[i] * ex / s;
                        res[N + i] = w[i] * ey / s;
                        // The statistics use the weighted pixel error without the s scaling, so
                        // they stay in image units.
                        double err = w[i] * std::sqrt(ex * ex + ey * ey);
                        if (err > stats.max_error) stats.max_error = err;
                        if (err > stats.group_max[gi]) stats.group_max[gi] = err;
                        stats.error_sum += err;
                        stats.group_sum[gi] += err;
                    }
                    // Each Jacobian column gets the same weight and 1/s scaling as the residual
                    // rows, so J^T r and J^T J match the cost.
                    auto fill = [&](int id, Eigen::Index j) {
                        const Eigen::VectorXd* ddx = find_derivative(dx, id);
                        const Eigen::VectorXd* ddy = find_derivative(dy, id);
                        if (ddx) jac.col(j).head(N) = w.cwiseProduct(*ddx) / s;
                        if (ddy) jac.col(j).tail(N) = w.cwiseProduct(*ddy) / s;
                    };
                    for (Eigen::Index j = 0; j < nc; ++j) fill(cols[j].id, j);
                    for (int k = 0; k < np; ++k)
                        if (pb.pose_ids[k] >= 0) fill(pb.pose_ids[k], nc + k);
                    double wsum = w.sum();
                    if (wsum != static_cast<double>(N)) full = false;
                    stats.weighted_coords += 2.0 * wsum;
                    // group_coords is truncated to int32 after each slot, while weighted_coords
                    // stays a double.
                    stats.group_coords[gi] = static_cast<std::int32_t>(stats.group_coords[gi] + 2.0 * wsum);
                    cost += res.squaredNorm();

                    // Blocks of this slot.
                    // J^T J is symmetric: form one triangle and mirror it.
                    jtj.setZero(nc + np, nc + np);
                    jtj.selfadjointView<Eigen::Lower>().rankUpdate(jac.transpose());
                    jtj.triangularView<Eigen::StrictlyUpper>() = jtj.transpose();
                    jtr.resize(nc + np);
                    jtr.noalias() = jac.transpose() * res;
                    // Scatters this slot's camera block into A at global columns with +=, because
                    // the same camera appears in many views.
                    for (Eigen::Index r = 0; r < nc; ++r) {
                        int ir = cols[r].index;
                        for (Eigen::Index q = 0; q < nc; ++q) a(ir, cols[q].index) += jtj(r, q);
                        g_m[ir] += jtr[r];
                    }
                    // This slot's model-pose coupling fills rows col_offset .. col_offset + nc - 1
                    // of C_v. The pose-pose part adds into B_v, which is shared by all slots of
                    // the view.
                    vb.c.middleRows(col_offset, nc) += jtj.block(0, nc, nc, np);
                    vb.b += jtj.block(nc, nc, np, np);
                    vb.g_p += jtr.tail(np);
                    col_offset += nc;
                }
                if (full) {
                    ++stats.full_views;
                    ++stats.group_full[gi];
                }
                // The distance is measured at the pose before this iteration's step.
                double dist = translation_of(pose).norm();
                stats.min_distance = std::min(stats.min_distance, dist);
                stats.max_distance = std::max(stats.max_distance, dist);
                stats.group_min_distance[gi] = std::min(stats.group_min_distance[gi], dist);
                stats.group_max_distance[gi] = std::max(stats.group_max_distance[gi], dist);
                stats.group_distances[gi].push_back(dist);
                stats.group_flags[gi].push_back(full);
                if (np > 0) {
                    Eigen::VectorXd jt(np);
                    // Each pose term adds a rank-one block jt jt^T to B_v and jt * value to g_p.
                    // Only the image residuals enter the returned cost.
                    for (const pose_cost_term& term : pose_terms) {
                        double value = term.value(pose) / s;
                        for (int k = 0; k < np; ++k)
                            jt[k] = pb.pose_ids[k] >= 0 ? term.derivative(pose, pb.pose_ids[k]) / s : 0.0;
                        vb.b += jt * jt.transpose();
                        vb.g_p += jt * value;
                    }
                }
            }
        }
        // Model terms.
        if (!model_terms.empty() && n > 0) {
            // One row per model term, with its derivatives at every camera's model columns.
            Eigen::MatrixXd at(model_terms.size(), n);
            Eigen::VectorXd z(model_terms.size());
            at.setZero();
            for (std::size_t j = 0; j < model_terms.size(); ++j) {
                z[j] = model_terms[j].value(rig) / s;
                for (std::size_t c = 0; c < K; ++c)
                    for (const column& col : pb.columns[c])
                        at(j, col.index) =
                            model_terms[j].derivative(rig, c, static_cast<parameter_name>(col.id)) / s;
            }
            a.noalias() += at.transpose() * at;
            g_m.noalias() += at.transpose() * z;
        }
        // Marquardt scaling: running maxima of the column norms.
        for (int i = 0; i < n; ++i) d_m[i] = std::max(d_m[i], std::sqrt(a(i, i)));
        for (const view_blocks& vb : views)
            for (int k = 0; k < np; ++k) d_p[k] = std::max(d_p[k], std::sqrt(vb.b(k, k)));
        const Eigen::VectorXd inv_m = d_m.cwiseInverse(), inv_p = d_p.cwiseInverse();
        a.array().colwise() *= inv_m.array();
        a.array().rowwise() *= inv_m.transpose().array();
        g_m.array() *= inv_m.array();
        for (view_blocks& vb : views) {
            vb.b.array().colwise() *= inv_p.array();
            vb.b.array().rowwise() *= inv_p.transpose().array();
            // Each C_v row is scaled by the model scale of its own global column, then every
            // column by the pose scale, matching the scaling of A and B.
            for (Eigen::Index r = 0; r < vb.c.rows(); ++r) vb.c.row(r) *= inv_m[vb.columns[r]];
            vb.c.array().rowwise() *= inv_p.transpose().array();
            vb.g_p.array() *= inv_p.array();
        }
        return cost;
    };

    // Damped trial step with pose elimination; adds lambda to A and every B_v in place.
    model_rig trial_rig;
    pose_set trial_poses;
    weight_set trial_weights;
    std::vector<Eigen::MatrixXd> b_inverse(view_count);
    Eigen::MatrixXd m_work, p_work, s_work;
    Eigen::VectorXd r_work, h_work, xv_work, y_work;
    long long trials = 0;
    double last_cost = 0.0;
    bool trial_reweighted = false;
    // Between rejected trials evaluate is not rerun, so each retry adds its lambda on top of
    // earlier ones. After 0.01 and then 0.015, the scaled diagonals carry 0.025 extra.
    auto trial = [&](double& trial_cost, double& raw_sum) {
        ++trials;
        const double s = options.scale_by_sigma ? sigma : 1.0;
        a.diagonal().array() += lambda;
        Eigen::MatrixXd& m = m_work;
        Eigen::VectorXd& r = r_work;
        // m and r become the reduced system A - sum C_v B_v^-1 C_v^T and g_m - sum C_v B_v^-1 g_p,
        // leaving only the model columns to solve.
        m = a;
        r = g_m;
        for (std::size_t vi = 0; vi < views.size(); ++vi) {
            view_blocks& vb = views[vi];
            vb.b.diagonal().array() += lambda;
            if (np == 0) continue;
            // Each inverse is kept for the back-substitution of that view's pose step below.
            b_inverse[vi] = vb.b.partialPivLu().inverse();
            p_work.resize(vb.c.rows(), np);
            p_work.noalias() = vb.c * b_inverse[vi];
            s_work.resize(vb.c.rows(), vb.c.rows());
            s_work.noalias() = p_work * vb.c.transpose();
            h_work.resize(vb.c.rows());
            h_work.noalias() = p_work * vb.g_p;
            const auto& cols = vb.columns;
            for (std::size_t i = 0; i < cols.size(); ++i) {
                // Columns repeated within a view receive the sum of their entries.
                for (std::size_t j = 0; j < cols.size(); ++j) m(cols[i], cols[j]) -= s_work(i, j);
                r[cols[i]] -= h_work[i];
            }
        }
        Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
        if (n > 0) {
            // The SVD solve still returns a least-squares answer if the damped m is
            // ill-conditioned.
            Eigen::BDCSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
            x = svd.solve(r);
        }
        // Undoes the Marquardt scaling: the solve works in scaled columns, so the real step is x /
        // d_m.
        Eigen::VectorXd delta_m = x.cwiseQuotient(d_m);

        trial_rig = rig;
        for (std::size_t c = 0; c < K; ++c)
            for (const column& col : pb.columns[c])
                trial_rig[c][static_cast<parameter_name>(col.id)] += delta_m[col.index];
        // Recomputes L from LAMBDA for every model, including models without columns, where the
        // round trip leaves L unchanged.
        for (auto& model : trial_rig) model[L] = linearity_from_lambda(model[LAMBDA]);

        trial_poses.assign(groups.size(), {});
        std::size_t vi = 0;
        for (std::size_t gi = 0; gi < groups.size(); ++gi) {
            trial_poses[gi] = groups[gi].poses;
            for (auto& pose : trial_poses[gi]) {
                if (np > 0) {
                    const view_blocks& vb = views[vi];
                    xv_work.resize(static_cast<Eigen::Index>(vb.columns.size()));
                    // Gathers this view's model step from x in the same column order as the rows
                    // of C_v.
                    for (std::size_t i = 0; i < vb.columns.size(); ++i) xv_work[i] = x[vb.columns[i]];
                    y_work = vb.g_p;
                    y_work.noalias() -= vb.c.transpose() * xv_work;
                    // Pose back-substitution B_v^-1 (g_p - C_v^T x), unscaled by d_p.
                    Eigen::VectorXd step = (b_inverse[vi] * y_work).cwiseQuotient(d_p);
                    Eigen::Vector3d dr = pose_rotation_of(step, pb.pose_index);
                    Eigen::Vector3d dt = pose_translation_of(step, pb.pose_index);
                    for (int k = 0; k < 3; ++k) {
                        pose[k] += dr[k];
                        pose[3 + k] += dt[k];
                    }
                }
                // vi advances even when np is 0, so it stays aligned with views.
                ++vi;
            }
        }

        // Weights change only in a re-weighting trial; the others read the committed ones.
        const bool reweight = options.reweight_outliers && (step_count + 1) % 5 == 0;
        if (reweight) trial_weights = weights;
        trial_reweighted = reweight;
        weight_set& tw = reweight ? trial_weights : weights;
        // q never drops below 1, so a small sigma cannot shrink the outlier threshold further.
        const double q = std::max(1.0, sigma);
        raw_sum = 0.0;
        Eigen::VectorXd row_sum;
        for (std::size_t gi = 0; gi < groups.size(); ++gi) {
            const observation_group& g = groups[gi];
            const Eigen::Index N = g.target_points.cols();
            for (std::size_t v = 0; v < trial_poses[gi].size(); ++v) {
                const ModelPose& pose = trial_poses[gi][v];
                const Eigen::Vector3d rv = rotation_of(pose), tv = translation_of(pose);
                // row_sum gathers each point's squared errors over the slots seen so far. The test
                // at slot k therefore uses slots 0..k.
                row_sum.setZero(N);
                for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                    const std::uint64_t c = g.cameras[slot];
                    model_project(proj_x, proj_y, dx, dy, pb.points[gi], trial_rig[c], rv, tv, without_derivatives,
                                  no_keys);
                    const Eigen::MatrixX2d& obs = g.image_points[v][slot];
                    Eigen::VectorXd& w = tw[gi][v][slot];
                    for (Eigen::Index i = 0; i < N; ++i) {
                        double ex = (obs(i, 0) - proj_x[i]) * w[i], ey = (obs(i, 1) - proj_y[i]) * w[i];
                        double sq = ex * ex + ey * ey;
                        row_sum[i] += sq;
                        raw_sum += sq;
                        if (reweight) {
                            double t = w[i] * row_sum[i] / (q * q);
                            // The test uses the weight before the cut, and a NaN t also cuts. For
                            // example, w = 1, row_sum = 10 and sigma = 2 give t = 2.5, which is
                            // cut when outlier_cut is 2. The point's error still counts in this
                            // trial's raw_sum.
                            if (!(t < options.outlier_cut)) w[i] = 0.0;
                        }
                    }
                }
            }
        }
        // Both costs are compared in the same units: the current one is divided by s^2 too.
        trial_cost = raw_sum / (s * s);
    };

    while (true) {
        double cost = evaluate();
        last_cost = cost;
        double trial_cost = 0.0, raw_sum = 0.0;
        trial(trial_cost, raw_sum);
        bool give_up = false;
        // A NaN trial_cost also counts as no improvement.
        while (!(cost > trial_cost)) {
            // rejected_total counts rejections over the whole run, not per step.
            if (lambda > 1e10 || ++rejected_total > lm_max_rejected_trials) {
                give_up = true;
                break;
            }
            lambda *= 1.5;
            trial(trial_cost, raw_sum);
        }
        if (give_up) break;
        double d = trial_cost - cost;
        // The step that triggers the stop is still committed below. With max_iterations 3, the
        // check first passes at step_count 4, so the run ends after the fifth accepted step.
        bool stop = std::fabs(d) < options.abs_tolerance || std::fabs(d / cost) < options.rel_tolerance ||
                    static_cast<double>(step_count) > options.max_iterations;
        // Success makes the next step ten times less damped.
        lambda *= 0.1;
        rig.swap(trial_rig);
        for (std::size_t gi = 0; gi < groups.size(); ++gi) groups[gi].poses = trial_poses[gi];
        if (trial_reweighted) weights.swap(trial_weights);
        // Residual scale with n degrees removed: raw_sum 800, weighted_coords 210 and n 10 give
        // sqrt(800 / 200) = 2. weighted_coords comes from the last evaluate, before this step's
        // re-weighting.
        sigma = std::sqrt(raw_sum / (stats.weighted_coords - n));
        ++step_count;
        if (stop) break;
    }

    if (counts) {
        counts->accepted_steps = step_count;
        counts->trials = trials;
        // last_cost is the cost from the last evaluate, divided by s^2, not the cost of the final
        // accepted trial.
        counts->final_cost = last_cost;
    }
    // stats come from the last evaluate. After a stop they describe the rig and poses before the
    // final step; after giving up they describe the returned state.
    result.full_view_count = stats.full_views;
    result.max_error = stats.max_error;
    // error_sum * 2 / weighted_coords is the error per weighted point: 30 over 60 coordinates (30
    // points) gives 1.0.
    result.mean_error = stats.error_sum * 2.0 / stats.weighted_coords;
    result.matched_count = static_cast<std::int32_t>(stats.weighted_coords / 2.0);
    result.min_view_distance = stats.min_distance;
    result.max_view_distance = stats.max_distance;
    result.entry_full_view_counts = stats.group_full;
    result.entry_matched_counts.clear();
    result.entry_max_errors = stats.group_max;
    result.entry_mean_errors.clear();
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        // Integer halving of the truncated per-group coordinate count.
        result.entry_matched_counts.push_back(stats.group_coords[gi] / 2);
        result.entry_mean_errors.push_back(stats.group_sum[gi] * 2.0 / stats.group_coords[gi]);
    }
    result.entry_min_view_distances = stats.group_min_distance;
    result.entry_max_view_distances = stats.group_max_distance;
    result.entry_view_distances = stats.group_distances;
    result.entry_view_flags = stats.group_flags;
    optimised_rig = rig;
    // The caller's groups already hold the same accepted poses, as they were updated in place.
    optimised_groups = groups;
}

}  // namespace calib
}  // namespace qvs
