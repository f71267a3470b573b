// Bundle adjustment. Each view touches only the model columns of its own cameras, so the normal
// equations are assembled per camera slot from compact blocks: the per-camera block of A, the view's
// pose block B_v, and C_v restricted to the view's model columns. The zero parts of the full
// per-view layout are never stored or multiplied.
#include "lm_optimise.h"

#include "lm_trial_step.h"

#include "model_projection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace qvs {
namespace calib {

double linearity_from_lambda(double lambda) { return lambda >= 0.0 ? std::sqrt(lambda) : -std::sqrt(-2.0 * lambda); }
double lambda_from_linearity(double l) { return l >= 0.0 ? l * l : -0.5 * l * l; }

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

struct statistics {
    std::int32_t full_views = 0;
    double max_error = 0.0, error_sum = 0.0, weighted_coords = 0.0;
    double min_distance = std::numeric_limits<double>::infinity(), max_distance = 0.0;
    std::vector<std::int32_t> group_full, group_coords;
    std::vector<double> group_max, group_sum, group_min_distance, group_max_distance;
    std::vector<std::vector<double>> group_distances;
    std::vector<std::vector<bool>> group_flags;
    // Per camera of the rig (grown as cameras appear): weighted error sum, weight and largest error.
    std::vector<double> camera_sum, camera_weight, camera_max;
};

Eigen::Vector3d rotation_of(const ModelPose& p) { return Eigen::Vector3d(p[0], p[1], p[2]); }
Eigen::Vector3d translation_of(const ModelPose& p) { return Eigen::Vector3d(p[3], p[4], p[5]); }

const Eigen::VectorXd* find_derivative(const derivative_map& m, int id) { return m.find(id); }

}  // namespace

const char* lm_stop_text(lm_stop_reason reason) {
    switch (reason) {
        case lm_stop_reason::tolerance: return "tolerance reached";
        case lm_stop_reason::iteration_cap: return "iteration cap reached";
        case lm_stop_reason::rejected_trial_cap: return "rejected-trial cap reached";
        case lm_stop_reason::damping_limit: return "damping limit reached";
    }
    return "stopped";
}

std::string lm_summary_line(const lm_summary& s) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Bundle adjustment: " << lm_stop_text(s.reason) << " after " << s.accepted_steps << " steps and " << s.trials
        << " trials (" << s.rejected_trials << " rejected), sum of squares " << s.initial_sum << " -> " << s.final_sum
        << " px^2, last change " << s.last_change;
    if (s.reason == lm_stop_reason::tolerance) out << ", predicted " << s.last_predicted;
    return out.str();
}

namespace {

// Buffers of one evaluation, kept across iterations so that the loop does not allocate per slot.
struct lm_scratch {
    Eigen::VectorXd proj_x, proj_y;
    derivative_map dx, dy;
    // Per slot: the camera's own columns, then the pose columns.
    Eigen::MatrixXd jac, jtj;
    Eigen::VectorXd res, jtr;
};

void reset_statistics(statistics& stats, std::size_t group_count) {
    stats = statistics();
    stats.group_full.assign(group_count, 0);
    stats.group_coords.assign(group_count, 0);
    stats.group_max.assign(group_count, 0.0);
    stats.group_sum.assign(group_count, 0.0);
    stats.group_min_distance.assign(group_count, std::numeric_limits<double>::infinity());
    stats.group_max_distance.assign(group_count, 0.0);
    stats.group_distances.assign(group_count, {});
    stats.group_flags.assign(group_count, {});
}

// Adds view v of group gi to the normal equations: every camera slot's block of A, the view's pose
// blocks, and the pose cost terms (kept apart as well). Returns the view's share of the cost; s divides every
// residual.
double accumulate_view(lm_normal_equations& eq, lm_view_blocks& vb, statistics& stats, lm_scratch& scratch,
                       model_rig& rig, const observation_group& g, std::size_t gi, std::size_t v, const lm_layout& pb,
                       const lm_weights& weights, const std::vector<pose_cost_term>& pose_terms, double s) {
    const int np = pb.np;
    const Eigen::Index N = g.target_points.cols();
    Eigen::MatrixXd& a = eq.a;
    Eigen::VectorXd& g_m = eq.g_m;
    Eigen::MatrixXd& jac = scratch.jac;
    Eigen::MatrixXd& jtj = scratch.jtj;
    Eigen::VectorXd& res = scratch.res;
    Eigen::VectorXd& jtr = scratch.jtr;
    double cost = 0.0;
    vb.columns.clear();
    for (std::uint64_t c : g.cameras)
        for (const lm_column& col : pb.columns[c]) vb.columns.push_back(col.index);
    vb.b.setZero(np, np);
    vb.c.setZero(static_cast<Eigen::Index>(vb.columns.size()), np);
    vb.g_p.setZero(np);
    const ModelPose& pose = g.rig_from_target[v];
    const Eigen::Vector3d rv = rotation_of(pose), tv = translation_of(pose);
    bool full = true;
    Eigen::Index col_offset = 0;
    for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
        const std::uint64_t c = g.cameras[slot];
        const auto& cols = pb.columns[c];
        const Eigen::Index nc = static_cast<Eigen::Index>(cols.size());
        model_project(scratch.proj_x, scratch.proj_y, scratch.dx, scratch.dy, pb.points[gi], rig[c], rv, tv, true,
                      pb.wanted[c]);
        const Eigen::MatrixX2d& obs = g.image_points[v][slot];
        const Eigen::VectorXd& w = weights[gi][v][slot];
        if (c >= stats.camera_sum.size()) {
            stats.camera_sum.resize(c + 1, 0.0);
            stats.camera_weight.resize(c + 1, 0.0);
            stats.camera_max.resize(c + 1, 0.0);
        }
        jac.setZero(2 * N, nc + np);
        res.resize(2 * N);
        for (Eigen::Index i = 0; i < N; ++i) {
            double ex = obs(i, 0) - scratch.proj_x[i], ey = obs(i, 1) - scratch.proj_y[i];
            res[i] = w[i] * ex / s;
            res[N + i] = w[i] * ey / s;
            double err = w[i] * std::sqrt(ex * ex + ey * ey);
            if (err > stats.max_error) stats.max_error = err;
            if (err > stats.group_max[gi]) stats.group_max[gi] = err;
            stats.error_sum += err;
            stats.group_sum[gi] += err;
            stats.camera_sum[c] += err;
            if (err > stats.camera_max[c]) stats.camera_max[c] = err;
        }
        auto fill = [&](int id, Eigen::Index j) {
            const Eigen::VectorXd* ddx = find_derivative(scratch.dx, id);
            const Eigen::VectorXd* ddy = find_derivative(scratch.dy, id);
            if (ddx) jac.col(j).head(N) = w.cwiseProduct(*ddx) / s;
            if (ddy) jac.col(j).tail(N) = w.cwiseProduct(*ddy) / s;
        };
        for (Eigen::Index j = 0; j < nc; ++j) fill(cols[j].id, j);
        for (int k = 0; k < np; ++k)
            if (pb.pose_ids[k] >= 0) fill(pb.pose_ids[k], nc + k);
        double wsum = w.sum();
        if (wsum != static_cast<double>(N)) full = false;
        stats.weighted_coords += 2.0 * wsum;
        stats.camera_weight[c] += wsum;
        stats.group_coords[gi] = static_cast<std::int32_t>(stats.group_coords[gi] + 2.0 * wsum);
        cost += res.squaredNorm();
        // A held camera in a run without pose parameters adds nothing to the blocks; the
        // empty products below would hand null data to the matrix kernels.
        if (nc + np == 0) continue;

        // Blocks of this slot.
        // J^T J is symmetric: form one triangle and mirror it.
        jtj.setZero(nc + np, nc + np);
        jtj.selfadjointView<Eigen::Lower>().rankUpdate(jac.transpose());
        jtj.triangularView<Eigen::StrictlyUpper>() = jtj.transpose();
        jtr.resize(nc + np);
        jtr.noalias() = jac.transpose() * res;
        for (Eigen::Index r = 0; r < nc; ++r) {
            int ir = cols[r].index;
            for (Eigen::Index q = 0; q < nc; ++q) a(ir, cols[q].index) += jtj(r, q);
            g_m[ir] += jtr[r];
        }
        vb.c.middleRows(col_offset, nc) += jtj.block(0, nc, nc, np);
        vb.b += jtj.block(nc, nc, np, np);
        vb.g_p += jtr.tail(np);
        col_offset += nc;
    }
    if (full) {
        ++stats.full_views;
        ++stats.group_full[gi];
    }
    double dist = translation_of(pose).norm();
    stats.min_distance = std::min(stats.min_distance, dist);
    stats.max_distance = std::max(stats.max_distance, dist);
    stats.group_min_distance[gi] = std::min(stats.group_min_distance[gi], dist);
    stats.group_max_distance[gi] = std::max(stats.group_max_distance[gi], dist);
    stats.group_distances[gi].push_back(dist);
    stats.group_flags[gi].push_back(full);
    vb.term_jac.resize(np > 0 ? static_cast<Eigen::Index>(pose_terms.size()) : 0, np);
    vb.term_res.resize(vb.term_jac.rows());
    for (Eigen::Index j = 0; j < vb.term_jac.rows(); ++j) {
        const pose_cost_term& term = pose_terms[static_cast<std::size_t>(j)];
        for (int k = 0; k < np; ++k)
            vb.term_jac(j, k) = pb.pose_ids[k] >= 0 ? term.derivative(pose, pb.pose_ids[k]) / s : 0.0;
        vb.term_res[j] = term.value(pose) / s;
        vb.b.noalias() += vb.term_jac.row(j).transpose() * vb.term_jac.row(j);
        vb.g_p.noalias() += vb.term_jac.row(j).transpose() * vb.term_res[j];
    }
    return cost;
}

// The model terms' rows, added to A and g_m, and kept apart.
void accumulate_model_terms(lm_normal_equations& eq, model_rig& rig, const lm_layout& pb,
                            const std::vector<cost_term>& model_terms, double s) {
    const int n = pb.n;
    Eigen::MatrixXd& at = eq.term_jac;
    Eigen::VectorXd& z = eq.term_res;
    at.setZero(n > 0 ? static_cast<Eigen::Index>(model_terms.size()) : 0, n);
    z.setZero(at.rows());
    if (model_terms.empty() || n <= 0) return;
    for (std::size_t j = 0; j < model_terms.size(); ++j) {
        z[j] = model_terms[j].value(rig) / s;
        for (std::size_t c = 0; c < rig.size(); ++c)
            for (const lm_column& col : pb.columns[c])
                at(j, col.index) = model_terms[j].derivative(rig, c, static_cast<parameter_name>(col.id)) / s;
    }
    eq.a.noalias() += at.transpose() * at;
    eq.g_m.noalias() += at.transpose() * z;
}

// Marquardt scaling: the column scales are running maxima of the column norms over the whole run.
void scale_normal_equations(lm_normal_equations& eq, int n, int np) {
    for (int i = 0; i < n; ++i) eq.d_m[i] = std::max(eq.d_m[i], std::sqrt(eq.a(i, i)));
    for (const lm_view_blocks& vb : eq.views)
        for (int k = 0; k < np; ++k) eq.d_p[k] = std::max(eq.d_p[k], std::sqrt(vb.b(k, k)));
    const Eigen::VectorXd inv_m = eq.d_m.cwiseInverse(), inv_p = eq.d_p.cwiseInverse();
    eq.a.array().colwise() *= inv_m.array();
    eq.a.array().rowwise() *= inv_m.transpose().array();
    eq.g_m.array() *= inv_m.array();
    eq.term_jac.array().rowwise() *= inv_m.transpose().array();
    for (lm_view_blocks& vb : eq.views) {
        vb.term_jac.array().rowwise() *= inv_p.transpose().array();
        vb.b.array().colwise() *= inv_p.array();
        vb.b.array().rowwise() *= inv_p.transpose().array();
        for (Eigen::Index r = 0; r < vb.c.rows(); ++r) vb.c.row(r) *= inv_m[vb.columns[r]];
        vb.c.array().rowwise() *= inv_p.transpose().array();
        vb.g_p.array() *= inv_p.array();
    }
}

// The measures of the last evaluation, as the run's record reports them.
void record_statistics(qa_measures& result, const statistics& stats) {
    result.full_view_count = stats.full_views;
    result.max_error = stats.max_error;
    result.mean_error = stats.error_sum * 2.0 / stats.weighted_coords;
    result.matched_count = static_cast<std::int32_t>(stats.weighted_coords / 2.0);
    result.min_view_distance = stats.min_distance;
    result.max_view_distance = stats.max_distance;
    result.entry_full_view_counts = stats.group_full;
    result.entry_matched_counts.clear();
    result.entry_max_errors = stats.group_max;
    result.entry_mean_errors.clear();
    for (std::size_t gi = 0; gi < stats.group_coords.size(); ++gi) {
        result.entry_matched_counts.push_back(stats.group_coords[gi] / 2);
        result.entry_mean_errors.push_back(stats.group_sum[gi] * 2.0 / stats.group_coords[gi]);
    }
    result.entry_min_view_distances = stats.group_min_distance;
    result.entry_max_view_distances = stats.group_max_distance;
    result.entry_view_distances = stats.group_distances;
    result.entry_view_flags = stats.group_flags;
    result.camera_mean_errors.clear();
    for (std::size_t c = 0; c < stats.camera_sum.size(); ++c)
        result.camera_mean_errors.push_back(stats.camera_weight[c] > 0.0 ? stats.camera_sum[c] / stats.camera_weight[c]
                                                                         : -1.0);
    result.camera_max_errors = stats.camera_max;
}

// The scaled normal equations of every view and model term at the current parameters, and the
// residual statistics; returns the cost (the residuals divided by s, squared and summed).
// The projection and the terms fill missing model keys in, so the rig is not const.
double accumulate_normal_equations(lm_normal_equations& eq, statistics& stats, lm_scratch& scratch, model_rig& rig,
                                   const std::vector<observation_group>& groups, const lm_layout& pb,
                                   const lm_weights& weights, const std::vector<cost_term>& model_terms,
                                   const std::vector<pose_cost_term>& pose_terms, double s) {
    reset_statistics(stats, groups.size());
    eq.a.setZero();
    eq.g_m.setZero();
    double cost = 0.0;
    std::size_t vi = 0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi)
        for (std::size_t v = 0; v < groups[gi].rig_from_target.size(); ++v, ++vi)
            cost +=
                accumulate_view(eq, eq.views[vi], stats, scratch, rig, groups[gi], gi, v, pb, weights, pose_terms, s);
    accumulate_model_terms(eq, rig, pb, model_terms, s);
    scale_normal_equations(eq, pb.n, pb.np);
    return cost;
}

}  // namespace

lm_summary lm_optimise(qa_measures& result, model_rig& optimised_rig, std::vector<observation_group>& optimised_groups,
                       const model_rig& rig_in, std::vector<observation_group>& groups,
                       const std::vector<std::vector<int>>& camera_parameters, const std::vector<int>& pose_parameters,
                       const std::vector<cost_term>& model_terms, const std::vector<pose_cost_term>& pose_terms,
                       const lm_options& options) {
    const auto started = std::chrono::steady_clock::now();
    lm_summary summary;
    model_rig rig = rig_in;
    const std::size_t K = rig.size();
    const lm_layout pb(K, camera_parameters, pose_parameters, groups);
    for (auto& m : rig) m[LAMBDA] = lambda_from_linearity(m[L]);

    const int n = pb.n, np = pb.np;
    lm_weights weights(groups.size());
    std::size_t view_count = 0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const auto& g = groups[gi];
        weights[gi].resize(g.rig_from_target.size());
        for (auto& v : weights[gi]) v.assign(g.cameras.size(), Eigen::VectorXd::Ones(g.target_points.cols()));
        view_count += g.rig_from_target.size();
    }
    lm_normal_equations eq;
    eq.d_m = Eigen::VectorXd::Constant(n, 1e-8);
    eq.d_p = Eigen::VectorXd::Constant(np, 1e-8);
    eq.a.resize(n, n);
    eq.g_m.resize(n);
    eq.views.resize(view_count);
    const bool by_gain = options.damping == lm_damping::gain_ratio;
    double lambda = by_gain ? lm_gain_ratio_first_damping : 0.01, sigma = 3.0;
    double growth = 2.0;  // the gain-ratio rule's next factor after a rejection
    long long step_count = 0;
    int rejected_total = 0;

    statistics stats;

    lm_scratch scratch;
    auto evaluate = [&]() -> double {
        return accumulate_normal_equations(eq, stats, scratch, rig, groups, pb, weights, model_terms, pose_terms,
                                           options.scale_by_sigma ? sigma : 1.0);
    };

    // Damped trial step with pose elimination; adds lambda to A and every B_v in place.
    lm_trial tr;
    lm_workspace work;
    // The trial's sum is divided by the same scale as the current cost it is compared with. Divided by
    // sigma^2 while the current cost is not (the run without scale_by_sigma), a trial had to cut the sum
    // to sigma^2 of the current one once sigma fell below 1 px, and the run stopped far above the noise.
    // The damping on the evaluation's diagonals: the stepwise rule adds each trial's on top, the gain
    // ratio rule only what brings the diagonals to its own value.
    double applied = 0.0;
    // The check trial: as little damping as the gain-ratio rule ever uses, whatever the rule.
    auto trial = [&](bool undamped) {
        ++summary.trials;
        const double added = undamped ? lm_gain_ratio_least_damping - applied : (by_gain ? lambda - applied : lambda);
        applied += added;
        lm_trial_step(tr, added, rig, eq, pb, groups, weights, step_count, options.reweight_outliers, sigma,
                      options.outlier_cut, options.scale_by_sigma ? sigma : 1.0, work);
    };
    // A small cost change alone does not end the run: a step held back by its damping changes the cost
    // little wherever it is, and in a long curved valley of the cost that is far from the least. So an
    // accepted step whose change is under the tolerance asks for a check: the next iteration's first trial
    // is undamped, and the run ends there only if that step is predicted to gain under the tolerance too
    // (the gradient, weighed by the curvature, is spent). Otherwise it is an ordinary trial and the run
    // goes on with the damping it had.
    const auto under_tolerance = [&](double change, double cost) {
        return std::fabs(change) < options.abs_tolerance || std::fabs(change / cost) < options.rel_tolerance;
    };
    bool check = false;
    while (true) {
        const double s = options.scale_by_sigma ? sigma : 1.0;
        const double cost = evaluate();
        applied = 0.0;
        if (summary.trials == 0) summary.initial_sum = cost * s * s;
        summary.final_sum = cost * s * s;
        trial(check);
        if (check) {
            check = false;
            // What it gains on the cost compared, the points': the terms shape the step but are not in that
            // cost, and a step they pull against the pictures gains nothing there.
            summary.last_predicted = tr.step_dot_gradient + applied * tr.step_squared - tr.term_gain;
            // A gain under one residual variance moves the parameters by less than their own uncertainty: where
            // the pictures leave a direction nearly free, the undamped step keeps promising such gains that its
            // damped steps never find, and chasing them walks pixels along that direction for nothing.
            const double variance = cost / std::max(1.0, stats.weighted_coords - n);
            if (summary.last_predicted <
                std::max({options.abs_tolerance, options.rel_tolerance * cost, lm_insignificant_gain * variance})) {
                summary.reason = lm_stop_reason::tolerance;
                break;
            }
        }
        bool give_up = false;
        while (!(cost > tr.cost)) {
            ++summary.rejected_trials;
            if (lambda > 1e10) {
                summary.reason = lm_stop_reason::damping_limit;
                give_up = true;
                break;
            }
            if (++rejected_total > lm_max_rejected_trials) {
                summary.reason = lm_stop_reason::rejected_trial_cap;
                give_up = true;
                break;
            }
            if (by_gain) {
                lambda *= growth;
                growth *= 2.0;
            } else {
                lambda *= 1.5;
            }
            trial(false);
        }
        if (give_up) break;
        const double d = tr.cost - cost;
        check = under_tolerance(d, cost);
        const bool capped = step_count > options.max_iterations;
        if (by_gain) {
            const double predicted = tr.step_dot_gradient + applied * tr.step_squared;
            const double ratio = predicted > 0.0 ? (cost - tr.cost) / predicted : 0.0;
            lambda *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * ratio - 1.0, 3));
            lambda = std::max(lambda, lm_gain_ratio_least_damping);
            growth = 2.0;
        } else {
            lambda *= 0.1;
        }
        rig.swap(tr.rig);
        // A free angle whose derivative vanishes (an azimuth on its pole) can take a step of a hundred
        // thousand radians. Folded back at once, the angles keep their digits however far a run wanders;
        // the directions, and so every later evaluation, stay the same.
        for (camera_model& m : rig) fold_model_angles(m);
        for (std::size_t gi = 0; gi < groups.size(); ++gi) groups[gi].rig_from_target.swap(tr.poses[gi]);
        if (tr.reweighted) weights.swap(tr.weights);
        sigma = std::sqrt(tr.raw_sum / (stats.weighted_coords - n));
        ++step_count;
        summary.last_change = d;
        summary.final_sum = tr.raw_sum;
        summary.step_sums.emplace_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), tr.raw_sum);
        if (capped) {
            summary.reason = lm_stop_reason::iteration_cap;
            break;
        }
    }
    // A run without an accepted step returns its input: that leaves the solve in range as well.
    for (camera_model& m : rig) fold_model_angles(m);

    summary.accepted_steps = step_count;
    summary.final_lambda = lambda;
    summary.final_sigma = sigma;
    record_statistics(result, stats);
    optimised_rig = rig;
    optimised_groups = groups;
    return summary;
}

}  // namespace calib
}  // namespace qvs
