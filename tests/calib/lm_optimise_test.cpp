// Bundle adjustment on scenes rendered through known models: the truth must come back.
#include "lm_optimise.h"
#include "synthetic_rig.h"

#include <gtest/gtest.h>

using namespace qvs::calib;
using qvs::camera_model;

namespace {

// A lens with hardly any distortion leaves its distortion axis undetermined, so a rectilinear rig
// keeps O where it is.
std::vector<int> free_parameters(bool with_axis = true) {
    std::vector<int> p{qvs::C_0, qvs::C_1, qvs::C_2, qvs::A_th, qvs::A_ph,  qvs::H_0,   qvs::H_1,
                       qvs::H_2, qvs::V_0, qvs::V_1, qvs::V_2,  qvs::rho_0, qvs::rho_1, qvs::L};
    if (with_axis) p.insert(p.end(), {qvs::O_th, qvs::O_ph});
    return p;
}

struct run_result {
    qa_measures qa;
    model_rig rig;
    std::vector<observation_group> groups;
};

run_result run(const synthetic::scene& s, std::vector<observation_group> groups, const model_rig& start,
               const lm_options& options, std::vector<cost_term> terms = {}) {
    run_result r;
    // The desk calibration's hold on the distortion axis.
    for (std::size_t c = 0; c < start.size(); ++c) terms.push_back(make_axis_alignment_term(c, 0.01));
    std::vector<std::vector<int>> params(start.size(), free_parameters(start[0].at(qvs::L) < 0.0));
    lm_optimise(r.qa, r.rig, r.groups, start, groups, params, {18, 19, 20, 21, 22, 23}, terms, {}, options);
    (void)s;
    return r;
}

void expect_recovered(const synthetic::scene& s, const run_result& r) {
    for (std::size_t c = 0; c < s.truth.size(); ++c) {
        Eigen::Vector2d dc = synthetic::picture_centre(r.rig[c]) - synthetic::picture_centre(s.truth[c]);
        EXPECT_LT(dc.norm(), 0.3) << "camera " << c;
        double f_true = synthetic::focal_length(s.truth[c]);
        EXPECT_LT(std::fabs(synthetic::focal_length(r.rig[c]) / f_true - 1.0), 1e-3) << "camera " << c;
        for (std::size_t b = c + 1; b < s.truth.size(); ++b)
            EXPECT_LT(synthetic::relative_rotation_error_deg(s.truth, r.rig, c, b), 0.05) << c << "-" << b;
    }
    EXPECT_LT(r.qa.mean_error, 0.2);
}

}  // namespace

class LmRecovery : public testing::TestWithParam<std::tuple<int, int, bool>> {};

TEST_P(LmRecovery, RecoversModelsFromPerturbedStart) {
    synthetic::scene_options o;
    o.cameras = std::get<0>(GetParam());
    o.lens = std::get<1>(GetParam());
    if (o.lens == 0) o.hfov = 100.0;
    o.views_per_camera = o.views_per_pair = o.lens == 0 ? 40 : 24;
    synthetic::scene s = synthetic::make_scene(o);
    ASSERT_GE(s.groups.size(), static_cast<std::size_t>(o.cameras));
    std::vector<observation_group> groups = s.groups;
    synthetic::perturb_poses(groups, 11);
    lm_options options;
    options.scale_by_sigma = std::get<2>(GetParam());
    run_result r = run(s, groups, synthetic::perturbed(s.truth, 5), options);
    expect_recovered(s, r);
    EXPECT_GT(r.qa.matched_count, 0);
    EXPECT_EQ(r.qa.entry_max_errors.size(), s.groups.size());
}

INSTANTIATE_TEST_SUITE_P(Rigs, LmRecovery,
                         testing::Values(std::make_tuple(2, 1, false), std::make_tuple(3, 1, true),
                                         std::make_tuple(4, 1, false), std::make_tuple(2, 0, true)));

TEST(LmOptimise, OutliersAreWeightedOut) {
    synthetic::scene_options o;
    o.cameras = 3;
    synthetic::scene s = synthetic::make_scene(o);
    std::vector<observation_group> groups = s.groups;
    std::mt19937 rng(3);
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, Eigen::Index>> moved;
    for (std::size_t gi = 0; gi < groups.size(); ++gi)
        for (std::size_t v = 0; v < groups[gi].image_points.size(); ++v)
            for (std::size_t slot = 0; slot < groups[gi].cameras.size(); ++slot) {
                auto& m = groups[gi].image_points[v][slot];
                for (Eigen::Index i = 0; i < m.rows(); ++i)
                    if (rng() % 20 == 0) {  // 5 % of the points, 20 px off
                        m(i, 0) += 20.0 * (rng() % 2 ? 1 : -1);
                        moved.emplace_back(gi, v, slot, i);
                    }
            }
    ASSERT_FALSE(moved.empty());
    synthetic::perturb_poses(groups, 11);
    lm_options options;
    options.reweight_outliers = true;
    run_result r = run(s, groups, synthetic::perturbed(s.truth, 5), options);
    expect_recovered(s, r);
    // Every moved point lost its weight: the matched count drops by at least their number.
    std::int64_t total = 0;
    for (const auto& g : s.groups)
        total += static_cast<std::int64_t>(g.rig_from_target.size() * g.cameras.size() * g.target_points.cols());
    EXPECT_LE(r.qa.matched_count, total - static_cast<std::int64_t>(moved.size()));
    EXPECT_GE(r.qa.matched_count, total - static_cast<std::int64_t>(2 * moved.size()));
    EXPECT_LT(r.qa.max_error, 1.0);
    EXPECT_LT(r.qa.full_view_count, static_cast<std::int32_t>(r.qa.entry_view_flags.size() * 100));
}

TEST(LmOptimise, EndsInBoundedStepsWhenResidualsAreLarge) {
    // Noise of 3 px keeps the residual above 1 px: both sigma modes must still stop near the truth.
    synthetic::scene_options o;
    o.cameras = 2;
    o.noise = 3.0;
    o.views_per_camera = 12;
    o.views_per_pair = 12;
    synthetic::scene s = synthetic::make_scene(o);
    for (bool by_sigma : {false, true}) {
        std::vector<observation_group> groups = s.groups;
        synthetic::perturb_poses(groups, 2);
        lm_options options;
        options.scale_by_sigma = by_sigma;
        options.abs_tolerance = 1e-4;
        run_result r = run(s, groups, synthetic::perturbed(s.truth, 9), options);
        EXPECT_LT(r.qa.mean_error, 5.0) << by_sigma;
        for (std::size_t c = 0; c < s.truth.size(); ++c)
            EXPECT_LT(std::fabs(synthetic::focal_length(r.rig[c]) / synthetic::focal_length(s.truth[c]) - 1.0), 0.01);
    }
}

TEST(LmOptimise, NoGroupsEndsAtTheDampingLimit) {
    model_rig rig{synthetic::nominal_model(640, 480, 90, 0)};
    std::vector<observation_group> groups;
    qa_measures qa;
    model_rig out;
    std::vector<observation_group> out_groups;
    lm_optimise(qa, out, out_groups, rig, groups, {{qvs::H_0}}, {}, {}, {}, lm_options());
    EXPECT_EQ(qa.full_view_count, 0);
    EXPECT_EQ(qa.max_error, 0.0);
    EXPECT_EQ(qa.matched_count, 0);
    EXPECT_TRUE(std::isnan(qa.mean_error));
    EXPECT_TRUE(std::isinf(qa.min_view_distance));
    EXPECT_EQ(qa.max_view_distance, 0.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][qvs::H_0], rig[0][qvs::H_0]);
    EXPECT_EQ(out[0][qvs::LAMBDA], 1.0);  // L = 1 gives LAMBDA = 1
}

TEST(LmOptimise, PriorTermsShapeTheStep) {
    // Camera 1 is in no group: only its target term moves it, riding on the steps that camera 0's
    // pictures accept.
    synthetic::scene_options o;
    o.cameras = 1;
    synthetic::scene s = synthetic::make_scene(o);
    model_rig start = synthetic::perturbed(s.truth, 4);
    start.push_back(start[0]);
    std::vector<observation_group> groups = s.groups;
    std::vector<cost_term> terms{make_parameter_target_term(qvs::rho_2, 1, 1e-4, 1e-6)};
    qa_measures qa;
    model_rig out;
    std::vector<observation_group> out_groups;
    lm_optimise(qa, out, out_groups, start, groups, {{qvs::H_0, qvs::H_2, qvs::V_1, qvs::V_2}, {qvs::rho_2}}, {}, terms,
                {}, lm_options());
    EXPECT_NEAR(out[1][qvs::rho_2], 1e-4, 1e-6);
}

TEST(LmOptimise, ListingLWithLambdaLeavesTheEarlierColumnIdle) {
    synthetic::scene_options o;
    o.cameras = 1;
    synthetic::scene s = synthetic::make_scene(o);
    model_rig start = s.truth;
    start[0][qvs::L] = -0.5;
    std::vector<observation_group> groups = s.groups;
    qa_measures qa;
    model_rig out;
    std::vector<observation_group> out_groups;
    lm_optimise(qa, out, out_groups, start, groups, {{qvs::L, qvs::LAMBDA}}, {}, {}, {}, lm_options());
    EXPECT_NEAR(out[0][qvs::L], -0.45, 2e-3);
    EXPECT_DOUBLE_EQ(out[0][qvs::LAMBDA], -0.5 * out[0][qvs::L] * out[0][qvs::L]);
}

TEST(LmOptimise, PoseSphereTermLeadsAPoseOnlyRun) {
    // A sphere term at the true distance agrees with the pictures: the run comes back to the pose.
    synthetic::scene_options o;
    o.cameras = 1;
    synthetic::scene s = synthetic::make_scene(o);
    std::vector<observation_group> groups = s.groups;
    groups.resize(1);
    groups[0].rig_from_target.resize(1);
    groups[0].image_points.resize(1);
    const qvs::ModelPose truth = groups[0].rig_from_target[0];
    double radius = Eigen::Vector3d(truth[3], truth[4], truth[5]).norm();
    for (auto& p : groups[0].rig_from_target)
        for (int k = 3; k < 6; ++k) p[k] *= 1.05;
    std::vector<pose_cost_term> pose_terms{make_pose_sphere_term(radius, 5.0)};
    qa_measures qa;
    model_rig out;
    std::vector<observation_group> out_groups;
    lm_options options;
    lm_optimise(qa, out, out_groups, s.truth, groups, {{}}, {18, 19, 20, 21, 22, 23}, {}, pose_terms, options);
    const qvs::ModelPose& p = out_groups[0].rig_from_target[0];
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(p[k], truth[k], k < 3 ? 1e-3 : 0.5) << k;
    EXPECT_LT(qa.mean_error, 0.2);
}

TEST(LmOptimise, DampingScheduleAndStopRules) {
    // Nothing to fit: 0 is never greater than 0, so lambda climbs by 1.5 from 0.01 until it passes
    // 1e10, which takes 70 trials, and no step is accepted.
    {
        model_rig rig{synthetic::nominal_model(640, 480, 90, 0)};
        std::vector<observation_group> groups;
        qa_measures qa;
        model_rig out;
        std::vector<observation_group> out_groups;
        const lm_summary counts = lm_optimise(qa, out, out_groups, rig, groups, {{qvs::H_0}}, {}, {}, {}, lm_options());
        EXPECT_EQ(counts.trials, 70);
        EXPECT_EQ(counts.rejected_trials, 70);
        EXPECT_EQ(counts.accepted_steps, 0);
        EXPECT_EQ(counts.reason, lm_stop_reason::damping_limit);
        EXPECT_EQ(lm_summary_line(counts),
                  "Bundle adjustment: damping limit reached after 0 steps and 70 trials (70 rejected), sum of squares "
                  "0 -> 0 px^2, last change 0");
    }
    // With the tolerances off only the step count stops the run: the test reads the count before the
    // step it has just accepted, so max_iterations m ends after m + 2 accepted steps.
    synthetic::scene_options o;
    o.cameras = 1;
    synthetic::scene s = synthetic::make_scene(o);
    for (long long max_iterations : {0LL, 2LL}) {
        std::vector<observation_group> groups = s.groups;
        synthetic::perturb_poses(groups, 5);
        lm_options options;
        options.abs_tolerance = 0.0;
        options.rel_tolerance = 0.0;
        options.max_iterations = max_iterations;
        qa_measures qa;
        model_rig out;
        std::vector<observation_group> out_groups;
        const lm_summary counts =
            lm_optimise(qa, out, out_groups, synthetic::perturbed(s.truth, 6), groups,
                        {{qvs::H_0, qvs::H_1, qvs::V_0, qvs::V_2}}, {18, 19, 20, 21, 22, 23}, {}, {}, options);
        EXPECT_EQ(counts.accepted_steps, max_iterations + 2) << max_iterations;
        EXPECT_EQ(counts.reason, lm_stop_reason::iteration_cap);
    }
    // With the tolerances on, the same start ends on them, and the record says how far it got.
    {
        std::vector<observation_group> groups = s.groups;
        synthetic::perturb_poses(groups, 5);
        qa_measures qa;
        model_rig out;
        std::vector<observation_group> out_groups;
        const lm_summary r =
            lm_optimise(qa, out, out_groups, synthetic::perturbed(s.truth, 6), groups,
                        {{qvs::H_0, qvs::H_1, qvs::V_0, qvs::V_2}}, {18, 19, 20, 21, 22, 23}, {}, {}, lm_options());
        EXPECT_EQ(r.reason, lm_stop_reason::tolerance);
        EXPECT_LT(std::fabs(r.last_change), lm_options().abs_tolerance);
        // The step under the tolerance is followed by the undamped check, which ends the run untaken.
        EXPECT_LT(r.last_predicted, lm_options().abs_tolerance);
        EXPECT_EQ(r.trials, r.accepted_steps + r.rejected_trials + 1);
        EXPECT_NE(lm_summary_line(r).find(", predicted "), std::string::npos) << lm_summary_line(r);
        ASSERT_EQ(r.step_sums.size(), static_cast<std::size_t>(r.accepted_steps));
        EXPECT_EQ(r.final_sum, r.step_sums.back().second);
        EXPECT_GT(r.initial_sum, 100.0 * r.final_sum) << lm_summary_line(r);
    }
}

TEST(LmOptimise, StatisticsOfAFixedScene) {
    // Nothing is free, so every trial repeats the start and the run ends at the damping limit with the
    // statistics of the start. Two views of one target seen by two cameras, with observations moved
    // off the projections by offsets whose lengths are known: 3, 4.5 and 4, 2.5 pixels in view 0, and
    // 5, 0 and 0, 0 in view 1.
    qvs::camera_model m = synthetic::nominal_model(640, 480, 90, 0);
    model_rig rig{m, m};
    Eigen::Matrix3Xd pts(3, 2);
    pts << -20.0, 30.0, -80.0, -150.0, -500.0, -400.0;  // placed by a translation of (0, 0, -500)
    qvs::ModelPose pose{};
    pose[5] = -500.0;
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    const bool no = false;
    qvs::model_project(x, y, dx, dy, pts.transpose(), m, Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, -500.0), no,
                       {});
    const double offsets[2][2][2][2] = {{{{3.0, 0.0}, {4.5, 0.0}}, {{4.0, 0.0}, {0.0, 2.5}}},
                                        {{{3.0, 4.0}, {0.0, 0.0}}, {{0.0, 0.0}, {0.0, 0.0}}}};
    std::vector<std::vector<Eigen::MatrixX2d>> images(2);
    for (int v = 0; v < 2; ++v)
        for (int slot = 0; slot < 2; ++slot) {
            Eigen::MatrixX2d obs(2, 2);
            for (int i = 0; i < 2; ++i) {
                obs(i, 0) = x[i] + offsets[v][slot][i][0];
                obs(i, 1) = y[i] + offsets[v][slot][i][1];
            }
            images[v].push_back(obs);
        }
    std::vector<observation_group> groups{observation_group({0, 1}, pts, images, {pose, pose})};
    qa_measures qa;
    qa.total_dist_ratio = 7.0;  // not the optimiser's to write
    qa.entry_cameras = {{0, 1}};
    model_rig out;
    std::vector<observation_group> out_groups;
    const lm_summary summary = lm_optimise(qa, out, out_groups, rig, groups, {{}, {}}, {}, {}, {}, lm_options());

    const double tol = 1e-9;
    // The offsets' squares: 9 + 20.25 + 16 + 6.25 in view 0 and 25 in view 1.
    EXPECT_EQ(summary.reason, lm_stop_reason::damping_limit);
    EXPECT_EQ(summary.accepted_steps, 0);
    EXPECT_NEAR(summary.initial_sum, 76.5, tol);
    EXPECT_NEAR(summary.final_sum, 76.5, tol);
    EXPECT_EQ(qa.full_view_count, 2);
    EXPECT_NEAR(qa.max_error, 5.0, tol);
    // Errors 3 + 4.5 + 4 + 2.5 + 5 = 19 over 8 points, 16 weighted coordinates.
    EXPECT_NEAR(qa.mean_error, 19.0 * 2.0 / 16.0, tol);
    EXPECT_EQ(qa.matched_count, 8);
    EXPECT_NEAR(qa.min_view_distance, 500.0, tol);
    EXPECT_NEAR(qa.max_view_distance, 500.0, tol);
    EXPECT_EQ(qa.total_dist_ratio, 7.0);
    EXPECT_EQ(qa.entry_cameras.size(), 1u);
    EXPECT_EQ(qa.entry_full_view_counts, std::vector<std::int32_t>{2});
    EXPECT_EQ(qa.entry_matched_counts, std::vector<std::int32_t>{8});
    ASSERT_EQ(qa.entry_max_errors.size(), 1u);
    EXPECT_NEAR(qa.entry_max_errors[0], 5.0, tol);
    ASSERT_EQ(qa.entry_mean_errors.size(), 1u);
    EXPECT_NEAR(qa.entry_mean_errors[0], 19.0 * 2.0 / 16.0, tol);
    ASSERT_EQ(qa.entry_view_distances.size(), 1u);
    ASSERT_EQ(qa.entry_view_distances[0].size(), 2u);
    EXPECT_NEAR(qa.entry_view_distances[0][1], 500.0, tol);
    EXPECT_EQ(qa.entry_view_flags, (std::vector<std::vector<bool>>{{true, true}}));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out_groups[0].rig_from_target[1][k], pose[k]);
}

// A lens axis on the pole of its angles has an azimuth without derivative: the first step may throw that
// azimuth a hundred thousand radians out. The directions are what the solve finds; the angles that leave
// it are in their ranges, so a text written from them keeps those directions.
TEST(LmOptimise, LensAxisOnItsPoleLeavesTheSolveInRange) {
    const double pi = qvs::pi;
    camera_model truth = synthetic::nominal_model(1280, 960, 190.0, 1);  // looks along -z: A on the pole
    truth[qvs::rho_0] = 0.01;
    truth[qvs::rho_1] = -0.001;
    truth[qvs::L] = -0.45;
    // The lens axis 0.4 degree off the axis.
    const double tilt = 0.4 * pi / 180.0;
    truth[qvs::O_th] = pi - tilt;
    truth[qvs::O_ph] = 0.6;
    const Eigen::Matrix3Xd board = synthetic::board_points(9, 6, 40.0);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    observation_group g;
    g.cameras = {0};
    g.target_points = board;
    for (int tries = 0; g.rig_from_target.size() < 12 && tries < 2000; ++tries) {
        // Boards below the camera, up to 70 degrees off its axis, facing it.
        const Eigen::Vector3d dir = Eigen::Vector3d(1.2 * uni(rng), 1.2 * uni(rng), -1.0).normalized();
        const Eigen::Vector3d z = -dir, x = Eigen::Vector3d::UnitX().cross(z).normalized(), y = z.cross(x);
        Eigen::Matrix3d r;
        r << x, y, z;
        const Eigen::Vector3d t = (350.0 + 100.0 * uni(rng)) * dir - r * board.rowwise().mean();
        qvs::ModelPose pose;
        const Eigen::Vector3d rv = qvs::rotation_to_vector(r);
        for (int k = 0; k < 3; ++k) {
            pose[k] = rv[k];
            pose[3 + k] = t[k];
        }
        Eigen::MatrixX2d px;
        if (!synthetic::render(truth, board, pose, 1280, 960, px)) continue;
        g.image_points.push_back({px});
        g.rig_from_target.push_back(pose);
    }
    ASSERT_EQ(g.rig_from_target.size(), 12u);
    camera_model start = truth;
    start[qvs::O_th] = pi;  // the lens axis starts on the axis, as a calibration's first model does
    start[qvs::O_ph] = 0.0;
    std::vector<observation_group> groups{g};
    qa_measures qa;
    model_rig out;
    std::vector<observation_group> out_groups;
    const lm_summary r = lm_optimise(qa, out, out_groups, {start}, groups, {{qvs::O_th, qvs::O_ph}},
                                     {18, 19, 20, 21, 22, 23}, {}, {}, lm_options());
    EXPECT_EQ(r.reason, lm_stop_reason::tolerance) << lm_summary_line(r);
    EXPECT_LT(qa.mean_error, 0.01);
    for (auto [th, ph] : {std::pair{qvs::A_th, qvs::A_ph}, std::pair{qvs::O_th, qvs::O_ph}}) {
        EXPECT_TRUE(out[0][th] >= 0.0 && out[0][th] <= pi) << out[0][th];
        EXPECT_TRUE(out[0][ph] > -pi && out[0][ph] <= pi) << out[0][ph];
    }
    const Eigen::Vector3d found = qvs::unit_from_angles(out[0][qvs::O_th], out[0][qvs::O_ph]);
    const Eigen::Vector3d want = qvs::unit_from_angles(truth[qvs::O_th], truth[qvs::O_ph]);
    EXPECT_LT(std::acos(std::min(1.0, found.dot(want))) * 180.0 / pi, 0.02);
}
