#include "fixture_fit.h"

#include "lm_trial_step.h"
#include "model_projection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qvs {
namespace calib {

const std::vector<far_corner_ring> far_corner_rings{{0.0, 0.026}, {5.0, 0.032}, {10.0, 0.077}};

parameter_covariance solution_covariance(const model_rig& rig_in, const std::vector<observation_group>& groups,
                                         const std::vector<std::vector<int>>& camera_parameters,
                                         const std::vector<int>& pose_parameters,
                                         const std::vector<cost_term>& model_terms,
                                         const std::vector<pose_cost_term>& pose_terms,
                                         const std::vector<std::vector<int>>& block_of,
                                         const std::vector<std::pair<std::size_t, int>>& wanted,
                                         const std::vector<double>& rated_half_field_deg) {
    model_rig rig = rig_in;  // the projection and the terms fill missing keys in
    const lm_layout layout(rig.size(), camera_parameters, pose_parameters, groups);
    const int n = layout.n, np = layout.np;
    const int block_count = std::accumulate(block_of.begin(), block_of.end(), 0, [](int m, const std::vector<int>& b) {
        return b.empty() ? m : std::max(m, *std::max_element(b.begin(), b.end()) + 1);
    });
    // Normal equations with every view's point eliminated: s = A - sum C B^-1 C^T, and each view's score
    // with its point eliminated the same way, gathered per block.
    Eigen::MatrixXd s = Eigen::MatrixXd::Zero(n, n);
    Eigen::MatrixXd scores = Eigen::MatrixXd::Zero(n, std::max(block_count, 1));
    std::vector<bool> used(static_cast<std::size_t>(std::max(block_count, 1)), false);
    // The far corners' rings: each camera's ring a column of scores for its corners moved one pixel outward, along
    // the ray from where the lens axis meets the picture.
    const Eigen::Index ring_count = static_cast<Eigen::Index>(far_corner_rings.size());
    Eigen::MatrixXd ring_scores = Eigen::MatrixXd::Zero(n, static_cast<Eigen::Index>(rig.size()) * ring_count);
    std::vector<Eigen::Vector2d> picture_centre(rig.size());
    std::vector<Eigen::Vector3d> lens_axis(rig.size()), lens_centre(rig.size());
    for (std::size_t c = 0; c < rig.size() && c < rated_half_field_deg.size(); ++c) {
        Eigen::VectorXd u, w;
        derivative_map no_dx, no_dy;
        lens_axis[c] = unit_from_angles(rig[c][A_th], rig[c][A_ph]);
        lens_centre[c] = model_centre(rig[c]);
        model_project(u, w, no_dx, no_dy, (lens_centre[c] + 1000.0 * lens_axis[c]).transpose(), rig[c],
                      Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), false, {});
        picture_centre[c] = Eigen::Vector2d(u[0], w[0]);
    }
    struct far_row {
        Eigen::Index ring, row;  // the ring's column, the observation's first residual
        Eigen::Vector2d outward;
    };
    std::vector<far_row> far_rows;
    Eigen::VectorXd moved_pose(np);
    const auto far_ring = [&](std::size_t c, const Eigen::Vector3d& point) -> Eigen::Index {
        if (c >= rated_half_field_deg.size()) return -1;
        const double off =
            std::acos(std::clamp((point - lens_centre[c]).normalized().dot(lens_axis[c]), -1.0, 1.0)) * 180.0 / pi -
            rated_half_field_deg[c];
        Eigen::Index ring = -1;
        for (Eigen::Index k = 0; k < ring_count; ++k)
            if (off >= far_corner_rings[static_cast<std::size_t>(k)].from_deg) ring = k;
        return ring < 0 ? -1 : static_cast<Eigen::Index>(c) * ring_count + ring;
    };
    double sum = 0.0;
    long long residuals = 0;
    double point_dof = 0.0;
    Eigen::VectorXd px, py;
    derivative_map dx, dy;
    Eigen::MatrixXd jc, jp;
    Eigen::VectorXd e;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const observation_group& g = groups[gi];
        const Eigen::Index rows = 2 * static_cast<Eigen::Index>(g.cameras.size()) * g.target_points.cols();
        for (std::size_t v = 0; v < g.rig_from_target.size(); ++v) {
            const ModelPose& pose = g.rig_from_target[v];
            const Eigen::Vector3d rv(pose[0], pose[1], pose[2]), tv(pose[3], pose[4], pose[5]);
            jc.setZero(rows, n);
            jp.setZero(rows, np);
            e.resize(rows);
            Eigen::Index r = 0;
            far_rows.clear();
            for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                const std::uint64_t c = g.cameras[slot];
                model_project(px, py, dx, dy, layout.points[gi], rig[c], rv, tv, true, layout.wanted[c]);
                const Eigen::MatrixX2d& obs = g.image_points[v][slot];
                const Eigen::Index ring = far_ring(c, tv);
                if (ring >= 0 && px.size() == 1)
                    far_rows.push_back(
                        {ring, r, (Eigen::Vector2d(obs(0, 0), obs(0, 1)) - picture_centre[c]).normalized()});
                for (Eigen::Index i = 0; i < px.size(); ++i, r += 2) {
                    e[r] = px[i] - obs(i, 0);
                    e[r + 1] = py[i] - obs(i, 1);
                    for (const lm_column& col : layout.columns[c]) {
                        if (const Eigen::VectorXd* d = dx.find(col.id)) jc(r, col.index) = (*d)[i];
                        if (const Eigen::VectorXd* d = dy.find(col.id)) jc(r + 1, col.index) = (*d)[i];
                    }
                    for (int k = 0; k < np; ++k) {
                        if (layout.pose_ids[k] < 0) continue;
                        if (const Eigen::VectorXd* d = dx.find(layout.pose_ids[k])) jp(r, k) = (*d)[i];
                        if (const Eigen::VectorXd* d = dy.find(layout.pose_ids[k])) jp(r + 1, k) = (*d)[i];
                    }
                }
            }
            sum += e.squaredNorm();
            residuals += rows;
            const Eigen::MatrixXd from_pixels = jp.transpose() * jp;
            Eigen::MatrixXd b = from_pixels;
            Eigen::VectorXd gp = jp.transpose() * e;
            for (const pose_cost_term& term : pose_terms) {
                Eigen::VectorXd jt(np);
                for (int k = 0; k < np; ++k)
                    jt[k] = layout.pose_ids[k] >= 0 ? term.derivative(pose, layout.pose_ids[k]) : 0.0;
                b += jt * jt.transpose();
                gp += jt * term.value(pose);
            }
            const Eigen::MatrixXd c = jc.transpose() * jp;
            const Eigen::LDLT<Eigen::MatrixXd> b_solve(b);
            // What the point takes of the pixels' degrees of freedom: its three coordinates less what its priors
            // fix (the sphere holds the depth two sensors a few centimetres apart hardly see).
            point_dof += b_solve.solve(from_pixels).trace();
            s.noalias() += jc.transpose() * jc - c * b_solve.solve(c.transpose());
            const int block = gi < block_of.size() && v < block_of[gi].size() ? block_of[gi][v] : 0;
            scores.col(block) += jc.transpose() * e - c * b_solve.solve(gp);
            // An observation moved outward by u moves its residuals by -u.
            for (const far_row& f : far_rows) {
                moved_pose.noalias() =
                    jp.row(f.row).transpose() * f.outward.x() + jp.row(f.row + 1).transpose() * f.outward.y();
                ring_scores.col(f.ring).noalias() -=
                    jc.row(f.row).transpose() * f.outward.x() + jc.row(f.row + 1).transpose() * f.outward.y();
                ring_scores.col(f.ring).noalias() += c * b_solve.solve(moved_pose);
            }
            used[static_cast<std::size_t>(block)] = true;
        }
    }
    if (!model_terms.empty() && n > 0) {
        Eigen::MatrixXd z = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(model_terms.size()), n);
        for (std::size_t j = 0; j < model_terms.size(); ++j)
            for (std::size_t c = 0; c < rig.size(); ++c)
                for (const lm_column& col : layout.columns[c])
                    z(static_cast<Eigen::Index>(j), col.index) =
                        model_terms[j].derivative(rig, c, static_cast<parameter_name>(col.id));
        s.noalias() += z.transpose() * z;
    }
    parameter_covariance out;
    const Eigen::Index m = static_cast<Eigen::Index>(wanted.size());
    out.from_curvature = Eigen::MatrixXd::Constant(m, m, std::numeric_limits<double>::quiet_NaN());
    out.sandwich = out.from_curvature;
    out.from_far_corners = Eigen::MatrixXd::Zero(m, m);
    std::vector<Eigen::Index> index;
    for (const auto& [camera, id] : wanted) {
        Eigen::Index at = -1;
        if (camera < layout.columns.size())
            for (const lm_column& col : layout.columns[camera])
                if (col.id == id) at = col.index;
        if (at < 0) return out;
        index.push_back(at);
    }
    const double dof = static_cast<double>(residuals) - point_dof - n;
    if (n == 0 || !(dof > 0.0)) return out;
    // The parameters' response to the data: s^-1 times the score. Rows of the parameters asked for only.
    const Eigen::LDLT<Eigen::MatrixXd> s_solve(s);
    Eigen::MatrixXd unit = Eigen::MatrixXd::Zero(n, m);
    for (Eigen::Index k = 0; k < m; ++k) unit(index[static_cast<std::size_t>(k)], k) = 1.0;
    const Eigen::MatrixXd response = s_solve.solve(unit);  // n x m: columns of s^-1
    const double variance = sum / dof;
    out.from_curvature = variance * unit.transpose() * response;
    // Each camera's ring moved alike by its own unknown amount: the parameters move by response^T times its score.
    Eigen::VectorXd ring_variance(ring_scores.cols());
    for (Eigen::Index k = 0; k < ring_scores.cols(); ++k)
        ring_variance[k] = std::pow(far_corner_rings[static_cast<std::size_t>(k % ring_count)].sigma_px, 2);
    const Eigen::MatrixXd ring_moves = response.transpose() * ring_scores;
    out.from_far_corners = ring_moves * ring_variance.asDiagonal() * ring_moves.transpose();
    // Each block's score moves the parameters by response^T score; the blocks' scatter of that, centred (the
    // scores sum to the priors' pull, not to zero) and widened by G / (G - 1) for the centring.
    Eigen::MatrixXd moves(m, 0);
    std::vector<Eigen::Index> kept;
    for (Eigen::Index b = 0; b < scores.cols(); ++b)
        if (used[static_cast<std::size_t>(b)]) kept.push_back(b);
    out.blocks = static_cast<int>(kept.size());
    if (kept.size() < 2) return out;
    moves.resize(m, static_cast<Eigen::Index>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k)
        moves.col(static_cast<Eigen::Index>(k)) = response.transpose() * scores.col(kept[k]);
    const Eigen::VectorXd mean = moves.rowwise().mean();
    moves.colwise() -= mean;
    const double g = static_cast<double>(kept.size());
    out.sandwich = moves * moves.transpose() * (g / (g - 1.0));
    return out;
}

std::vector<std::vector<int>> neighbour_blocks(const std::vector<observation_group>& groups, int per_group) {
    std::vector<std::vector<int>> out(groups.size());
    int next = 0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const auto& poses = groups[gi].rig_from_target;
        std::vector<std::size_t> order(poses.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return poses[a][5] < poses[b][5]; });
        out[gi].assign(poses.size(), next);
        const std::size_t count = poses.size(), parts = static_cast<std::size_t>(std::max(per_group, 1));
        for (std::size_t k = 0; k < count; ++k)
            out[gi][order[k]] = next + static_cast<int>(k * parts / std::max<std::size_t>(count, 1));
        next += static_cast<int>(std::min(parts, std::max<std::size_t>(count, 1)));
    }
    return out;
}

namespace {

// The sensor's centre held to its design place moved by the unit's scale and shift, which the extra camera
// `unit` carries (its H_0 the scale, its C_0..C_2 the shift).
cost_term make_unit_place_term(std::size_t camera, int axis, std::size_t unit, double design, double sigma) {
    const auto p = static_cast<parameter_name>(C_0 + axis);
    cost_term t;
    // As every term: the value is the held place less the predicted one, the derivative the predicted one's.
    t.value = [=](model_rig& rig) { return (rig[unit][H_0] * design + rig[unit][p] - rig[camera][p]) / sigma; };
    t.derivative = [=](model_rig&, std::uint64_t c, parameter_name q) {
        if (c == camera && q == p) return 1.0 / sigma;
        if (c == unit && q == p) return -1.0 / sigma;
        if (c == unit && q == H_0) return -design / sigma;
        return 0.0;
    };
    return t;
}

// Matches per block: enough that a block's score is more than one corner's noise, few enough for a score of
// the scatter from some dozens of blocks.
constexpr int blocks_per_pair = 8;

// The fixture's points lie on its sphere to about this (millimetres): the refinement holds them to it loosely,
// as a prior of where they may be, but here the sphere is what the unit is placed against.
constexpr double fixture_surface_sigma_mm = 1.0;

}  // namespace

fixture_fit fit_fixture(const std::vector<camera_model>& refined, const std::vector<observation_group>& groups,
                        const std::vector<Eigen::Vector3d>& design_places,
                        const std::vector<std::vector<int>>& free_parameters, const std::vector<int>& pose_parameters,
                        const std::vector<cost_term>& terms_without_places, const lm_options& options, double rs,
                        double place_sigma, const std::vector<double>& rated_half_field_deg) {
    // The term's value is (rs^2 - |t|^2) / sigma^2, about 2 rs (rs - |t|) / sigma^2 near the sphere.
    const std::vector<pose_cost_term> pose_terms{
        make_pose_sphere_term(rs, std::sqrt(2.0 * rs * fixture_surface_sigma_mm))};
    const std::size_t n = refined.size(), unit = n;
    // The optimiser judges a step by the points' residuals alone, its priors only shaping the step: the
    // sensors start where their terms hold them (the design's places, the unit unshifted and unscaled), or the
    // solve would stay where the refinement left them.
    std::vector<camera_model> start = refined;
    for (std::size_t c = 0; c < n; ++c)
        for (int axis = 0; axis < 3; ++axis) start[c][static_cast<parameter_name>(C_0 + axis)] = design_places[c][axis];
    camera_model shift_and_scale;
    shift_and_scale[C_0] = shift_and_scale[C_1] = shift_and_scale[C_2] = 0.0;
    shift_and_scale[H_0] = 1.0;
    start.push_back(shift_and_scale);
    std::vector<std::vector<int>> free = free_parameters;
    free.resize(n);
    for (std::vector<int>& list : free)
        for (int p : {C_0, C_1, C_2})
            if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    free.push_back({C_0, C_1, C_2, H_0});
    std::vector<cost_term> terms = terms_without_places;
    for (std::size_t c = 0; c < n; ++c)
        for (int axis = 0; axis < 3; ++axis)
            terms.push_back(make_unit_place_term(c, axis, unit, design_places[c][axis], place_sigma));

    std::vector<observation_group> g = groups;  // the optimiser may change what it is given
    qa_measures unused;
    std::vector<camera_model> solved;
    std::vector<observation_group> solved_groups;
    fixture_fit out;
    out.summary =
        lm_optimise(unused, solved, solved_groups, start, g, free, pose_parameters, terms, pose_terms, options);
    camera_model found = solved[unit];
    const double scale = found[H_0];
    const Eigen::Vector3d shift(found[C_0], found[C_1], found[C_2]);
    // The points lie on the sphere given; the unit's true size is its design's, so the world the solve found is
    // the true one scaled by the given radius over the true one.
    out.radius = rs / scale;
    out.unit_offset = shift / scale;
    const parameter_covariance cov =
        solution_covariance(solved, solved_groups, free, pose_parameters, terms, pose_terms,
                            neighbour_blocks(solved_groups, blocks_per_pair),
                            {{unit, C_0}, {unit, C_1}, {unit, C_2}, {unit, H_0}}, rated_half_field_deg);
    // The larger of the two: the sandwich from a few dozen blocks scatters itself, and is not let below what
    // the residuals' variance alone gives. The far corners' rings come on top: the residuals do not show them.
    Eigen::Matrix4d c4 = cov.from_curvature;
    if (cov.sandwich.allFinite()) {
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> eig(cov.sandwich - cov.from_curvature);
        const Eigen::Vector4d extra = eig.eigenvalues().cwiseMax(0.0);
        c4 += eig.eigenvectors() * extra.asDiagonal() * eig.eigenvectors().transpose();
    }
    const Eigen::Matrix4d far = cov.from_far_corners;
    c4 += far;
    // offset = shift / scale, radius = rs / scale: their derivatives by (shift, scale).
    Eigen::Matrix<double, 4, 4> d = Eigen::Matrix4d::Zero();
    d.topLeftCorner<3, 3>() = Eigen::Matrix3d::Identity() / scale;
    d.block<3, 1>(0, 3) = -shift / (scale * scale);
    d(3, 3) = -rs / (scale * scale);
    const Eigen::Matrix4d c = d * c4 * d.transpose(), plain = d * cov.from_curvature * d.transpose();
    out.unit_offset_covariance_from_curvature = plain.topLeftCorner<3, 3>();
    out.unit_offset_covariance_from_far_corners = (d * far * d.transpose()).topLeftCorner<3, 3>();
    out.radius_standard_error_from_curvature = std::sqrt(std::max(plain(3, 3), 0.0));
    out.unit_offset_covariance = c.topLeftCorner<3, 3>();
    out.radius_standard_error = std::sqrt(std::max(c(3, 3), 0.0));
    return out;
}

}  // namespace calib
}  // namespace qvs
