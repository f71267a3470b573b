// Damped trial step: per-view pose elimination (Schur complement), the reduced model system solved
// by SVD least squares, the step applied, and the trial residuals with outlier re-weighting.
#include "lm_trial_step.h"

#include "model_projection.h"

#include <algorithm>
#include <cmath>

namespace qvs {
namespace calib {

// Gives each camera's free parameters consecutive columns of the reduced model system, with n
// counting on across cameras so camera 1's columns follow camera 0's; a listed L is stored under
// LAMBDA, so the solver moves LAMBDA and L is derived from it afterwards.
lm_layout::lm_layout(std::size_t rig_size, const std::vector<std::vector<int>>& camera_parameters,
                     const std::vector<int>& pose_parameters, const std::vector<observation_group>& groups) {
    columns.resize(rig_size);
    wanted.resize(rig_size);
    // A later listing of the same id takes a new column; the earlier one stays idle.
    for (std::size_t c = 0; c < rig_size; ++c) {
        std::map<int, int> index_map;
        if (c < camera_parameters.size())
            for (int id : camera_parameters[c]) index_map[id == L ? LAMBDA : id] = n++;
        // std::map hands the columns out sorted by parameter id, not in listing order.
        for (const auto& e : index_map) columns[c].push_back({e.first, e.second});
        if (c < camera_parameters.size())
            for (int id : camera_parameters[c]) wanted[c][id == L ? LAMBDA : id] = 0;
        for (int id : pose_parameters) wanted[c][id] = 0;
    }
    pose_index.assign(24, -1);
    // np counts every listing, so an id outside 0..23 still widens the pose block although
    // pose_index never points at it.
    for (int id : pose_parameters) {
        if (id >= 0 && id < 24) pose_index[id] = np;
        ++np;
    }
    pose_ids.assign(np, -1);
    // Inverse of pose_index: pose slot to parameter id, with -1 left for a slot that no id in
    // range reaches.
    for (int id = 0; id < 24; ++id)
        if (pose_index[id] >= 0) pose_ids[pose_index[id]] = id;
    // Stored as N x 3 rows, the shape model_project is given below.
    for (const auto& g : groups) points.push_back(g.target_points.transpose());
}

void lm_trial_step(lm_trial& out, double lambda, const model_rig& rig, lm_normal_equations& eq, const lm_layout& layout,
                   const std::vector<observation_group>& groups, const lm_weights& weights, long long step_count,
                   bool reweight_outliers, double sigma, double outlier_cut, double cost_scale, lm_workspace& work) {
    const bool without_derivatives = false;
    const std::map<int, int> no_keys;
    work.b_inverse.resize(eq.views.size());
    // The damping is added to the caller's equations in place, so a retry after a rejected trial
    // damps on top of the lambdas of the trials before it.
    eq.a.diagonal().array() += lambda;
    Eigen::MatrixXd& m = work.m;
    Eigen::VectorXd& r = work.r;
    m = eq.a;
    r = eq.g_m;
    // Schur complement: each view's pose block B is eliminated by subtracting C B^-1 C^T from the
    // model rows and columns that view touches (vb.columns), and C B^-1 g_p from the right-hand
    // side.
    for (std::size_t vi = 0; vi < eq.views.size(); ++vi) {
        lm_view_blocks& vb = eq.views[vi];
        vb.b.diagonal().array() += lambda;
        // With no free pose parameters the pose blocks are empty and the damped model system is
        // solved as it stands.
        if (layout.np == 0) continue;
        work.b_inverse[vi] = vb.b.partialPivLu().inverse();
        work.p.resize(vb.c.rows(), layout.np);
        work.p.noalias() = vb.c * work.b_inverse[vi];
        work.s.resize(vb.c.rows(), vb.c.rows());
        work.s.noalias() = work.p * vb.c.transpose();
        work.h.resize(vb.c.rows());
        work.h.noalias() = work.p * vb.g_p;
        const auto& cols = vb.columns;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            for (std::size_t j = 0; j < cols.size(); ++j) m(cols[i], cols[j]) -= work.s(i, j);
            r[cols[i]] -= work.h[i];
        }
    }
    Eigen::VectorXd x = Eigen::VectorXd::Zero(layout.n);
    if (layout.n > 0) {
        // SVD least squares returns the minimum-norm solution when the reduced matrix is singular,
        // as when no view constrains a parameter.
        work.svd.compute(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
        x = work.svd.solve(r);
    }
    // x is in the scaled coordinates, and dividing by d_m turns it into parameter units; the dot
    // product and squared norm stay scaled, and the pose parts are added below.
    Eigen::VectorXd delta_m = x.cwiseQuotient(eq.d_m);
    out.step_dot_gradient = x.dot(eq.g_m);
    out.step_squared = x.squaredNorm();
    // A term's predicted decrease along the step: |z|^2 - |z - J x|^2.
    const auto term_gain = [](const Eigen::MatrixXd& jac, const Eigen::VectorXd& res, const Eigen::VectorXd& step) {
        if (res.size() == 0 || step.size() == 0) return 0.0;
        const Eigen::VectorXd moved = jac * step;
        // Expanding |z - Jx|^2 = |z|^2 - 2 (Jx).z + |Jx|^2 gives the decrease without forming the
        // moved residual.
        return 2.0 * moved.dot(res) - moved.squaredNorm();
    };
    out.term_gain = term_gain(eq.term_jac, eq.term_res, x);

    out.rig = rig;
    for (std::size_t c = 0; c < rig.size(); ++c)
        for (const lm_column& col : layout.columns[c])
            out.rig[c][static_cast<parameter_name>(col.id)] += delta_m[col.index];
    // L is recomputed for every model, including those with no free parameters, so it always
    // matches LAMBDA.
    for (auto& model : out.rig) model[L] = linearity_from_lambda(model[LAMBDA]);

    out.poses.assign(groups.size(), {});
    // vi walks the views of all groups in order, which must match the order of eq.views; it
    // advances even when no pose parameter is free.
    std::size_t vi = 0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        out.poses[gi] = groups[gi].rig_from_target;
        for (auto& pose : out.poses[gi]) {
            if (layout.np > 0) {
                const lm_view_blocks& vb = eq.views[vi];
                work.xv.resize(static_cast<Eigen::Index>(vb.columns.size()));
                for (std::size_t i = 0; i < vb.columns.size(); ++i) work.xv[i] = x[vb.columns[i]];
                // Back-substitution: pose step = B^-1 (g_p - C^T x_v), where x_v is the model step
                // restricted to this view's columns.
                work.y = vb.g_p;
                work.y.noalias() -= vb.c.transpose() * work.xv;
                const Eigen::VectorXd scaled = work.b_inverse[vi] * work.y;
                out.step_dot_gradient += scaled.dot(vb.g_p);
                out.step_squared += scaled.squaredNorm();
                out.term_gain += term_gain(vb.term_jac, vb.term_res, scaled);
                Eigen::VectorXd step = scaled.cwiseQuotient(eq.d_p);
                Eigen::Vector3d dr = pose_rotation_of(step, layout.pose_index);
                Eigen::Vector3d dt = pose_translation_of(step, layout.pose_index);
                for (int k = 0; k < 3; ++k) {
                    // The rotation step is added to the Rodrigues vector component by component,
                    // not composed with it.
                    pose[k] += dr[k];
                    pose[3 + k] += dt[k];
                }
            }
            ++vi;
        }
    }

    // Weights change only in a re-weighting trial; the others read the committed ones.
    const bool reweight = reweight_outliers && (step_count + 1) % 5 == 0;
    if (reweight) out.weights = weights;
    out.reweighted = reweight;
    const lm_weights& committed = weights;
    // q is at least 1, so a residual scale below one pixel does not tighten the cut.
    const double q = std::max(1.0, sigma);
    out.raw_sum = 0.0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const observation_group& g = groups[gi];
        const Eigen::Index N = g.target_points.cols();
        for (std::size_t v = 0; v < out.poses[gi].size(); ++v) {
            const ModelPose& pose = out.poses[gi][v];
            const Eigen::Vector3d rv(pose[0], pose[1], pose[2]), tv(pose[3], pose[4], pose[5]);
            work.row_sum.setZero(N);
            for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                const std::uint64_t c = g.cameras[slot];
                model_project(work.proj_x, work.proj_y, work.dx, work.dy, layout.points[gi], out.rig[c], rv, tv,
                              without_derivatives, no_keys);
                const Eigen::MatrixX2d& obs = g.image_points[v][slot];
                const Eigen::VectorXd& w_in = reweight ? out.weights[gi][v][slot] : committed[gi][v][slot];
                Eigen::VectorXd* w_out = reweight ? &out.weights[gi][v][slot] : nullptr;
                for (Eigen::Index i = 0; i < N; ++i) {
                    const double wi = w_in[i];
                    double ex = (obs(i, 0) - work.proj_x[i]) * wi, ey = (obs(i, 1) - work.proj_y[i]) * wi;
                    double sq = ex * ex + ey * ey;
                    // row_sum gathers a point's squared residuals over the view's slots so far;
                    // with q = 1, wi = 1, cut 24 and slots giving 10 then 15, the second slot's t
                    // is 25 and its weight drops to 0.
                    work.row_sum[i] += sq;
                    out.raw_sum += sq;
                    if (reweight) {
                        double t = wi * work.row_sum[i] / (q * q);
                        // Written as !(t < cut), so a NaN t also zeroes the weight; a trial only
                        // zeroes weights, and raw_sum above already used the old one.
                        if (!(t < outlier_cut)) (*w_out)[i] = 0.0;
                    }
                }
            }
        }
    }
    // In the caller's units, so that its current cost and this one compare like with like.
    out.cost = out.raw_sum / (cost_scale * cost_scale);
}

}  // namespace calib
}  // namespace qvs
