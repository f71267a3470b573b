// The damped trial step on hand-made systems: the Schur-complement step against a full solve, and the
// outlier test on residuals known exactly.
#include "lm_trial_step.h"
#include "synthetic_rig.h"

#include <gtest/gtest.h>

using namespace qvs::calib;

namespace {

// Two identical pinhole cameras seeing two points of one target in one view, identity pose.
struct two_slot_scene {
    model_rig rig;
    std::vector<observation_group> groups;
    Eigen::MatrixX2d projected;
};

two_slot_scene make_two_slot_scene(const double offsets[2][2][2]) {
    two_slot_scene s;
    qvs::camera_model m = synthetic::nominal_model(640, 480, 90, 0);
    m[qvs::LAMBDA] = 1.0;
    s.rig = {m, m};
    Eigen::Matrix3Xd pts(3, 2);
    pts << -20.0, 30.0, -80.0, -150.0, -1000.0, -900.0;
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    const bool no = false;
    qvs::model_project(x, y, dx, dy, pts.transpose(), m, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), no, {});
    s.projected.resize(2, 2);
    s.projected.col(0) = x;
    s.projected.col(1) = y;
    std::vector<Eigen::MatrixX2d> view;
    for (int slot = 0; slot < 2; ++slot) {
        Eigen::MatrixX2d obs = s.projected;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) obs(i, k) += offsets[slot][i][k];
        view.push_back(obs);
    }
    s.groups.emplace_back(std::vector<std::uint64_t>{0, 1}, pts, std::vector<std::vector<Eigen::MatrixX2d>>{view},
                          std::vector<qvs::ModelPose>{qvs::ModelPose()});
    return s;
}

lm_normal_equations empty_equations(std::size_t views) {
    lm_normal_equations eq;
    eq.a.resize(0, 0);
    eq.g_m.resize(0);
    eq.d_m.resize(0);
    eq.d_p.resize(0);
    eq.views.resize(views);
    for (auto& v : eq.views) {
        v.b.resize(0, 0);
        v.c.resize(0, 0);
        v.g_p.resize(0);
    }
    return eq;
}

}  // namespace

TEST(LmTrialStep, OutlierTestOnKnownResiduals) {
    // Offsets chosen so that every residual is exact: slot 0 (3, 0) and (4.5, 0); slot 1 (4, 0) and (0, 2.5).
    const double offsets[2][2][2] = {{{3.0, 0.0}, {4.5, 0.0}}, {{4.0, 0.0}, {0.0, 2.5}}};
    two_slot_scene s = make_two_slot_scene(offsets);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            // In [256, 508) the additions above and the subtractions of the trial are exact.
            ASSERT_GE(s.projected(i, k), 256.0);
            ASSERT_LT(s.projected(i, k), 500.0);
        }
    lm_layout layout(2, {{}, {}}, {}, s.groups);
    struct {
        const char* what;
        double sigma;
        long long step;
        bool reweight;
        double first_weight_p1;  // committed weight of slot 0, point 1
        double cost_scale;
        double raw;
        std::vector<double> weights;  // slot 0 p0, p1, slot 1 p0, p1 (expected when re-weighted)
        bool reweighted;
    } cases[] = {
        // Slot 1 is tested on its own residuals plus slot 0's: 9 + 16 = 25 is not below the cut.
        {"5th iteration, sigma below 1 counts as 1", 0.5, 4, true, 1.0, 1.0, 51.5, {1, 1, 0, 0}, true},
        {"sigma 2 widens the test", 2.0, 4, true, 1.0, 1.0, 51.5, {1, 1, 1, 1}, true},
        {"not a 5th iteration", 0.5, 3, true, 1.0, 1.0, 51.5, {}, false},
        {"re-weighting off", 0.5, 9, false, 1.0, 1.0, 51.5, {}, false},
        {"a zero weight stays zero and hides its residual", 0.5, 9, true, 0.0, 1.0, 31.25, {1, 0, 0, 1}, true},
        {"cost in the caller's units", 0.5, 3, true, 1.0, 2.0, 51.5, {}, false},
    };
    for (const auto& c : cases) {
        lm_weights weights{{{Eigen::VectorXd::Ones(2), Eigen::VectorXd::Ones(2)}}};
        weights[0][0][0][1] = c.first_weight_p1;
        lm_normal_equations eq = empty_equations(1);
        lm_workspace work;
        lm_trial out;
        lm_trial_step(out, 0.01, s.rig, eq, layout, s.groups, weights, c.step, c.reweight, c.sigma, 25.0, c.cost_scale,
                      work);
        EXPECT_EQ(out.raw_sum, c.raw) << c.what;
        EXPECT_EQ(out.cost, c.raw / (c.cost_scale * c.cost_scale)) << c.what;
        EXPECT_EQ(out.reweighted, c.reweighted) << c.what;
        if (c.reweighted) {
            std::vector<double> got{out.weights[0][0][0][0], out.weights[0][0][0][1], out.weights[0][0][1][0],
                                    out.weights[0][0][1][1]};
            EXPECT_EQ(got, c.weights) << c.what;
        }
        // Nothing to solve: the models come back as they were (L from LAMBDA = 1) and the pose stays.
        EXPECT_EQ(out.rig[1][qvs::L], 1.0);
        EXPECT_EQ(out.poses[0][0][3], 0.0);
    }
}

TEST(LmTrialStep, SchurStepMatchesTheFullSolve) {
    // One camera with two free columns, one view with three pose columns (rotation x, translation x
    // and translation z); the eliminated step must equal the damped full system's solution.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    Eigen::MatrixXd j = Eigen::MatrixXd::NullaryExpr(12, 5, [&]() { return uni(rng); });
    Eigen::MatrixXd full = j.transpose() * j;
    Eigen::VectorXd g = Eigen::VectorXd::NullaryExpr(5, [&]() { return uni(rng); });

    qvs::camera_model m = synthetic::nominal_model(640, 480, 90, 0);
    m[qvs::LAMBDA] = 1.0;
    model_rig rig{m};
    Eigen::Matrix3Xd pts = Eigen::Matrix3Xd::Zero(3, 1);
    pts(2, 0) = -500.0;
    std::vector<observation_group> groups{
        observation_group({0}, pts, {{Eigen::MatrixX2d::Constant(1, 2, 300.0)}}, {qvs::ModelPose()})};
    lm_layout layout(1, {{qvs::H_2, qvs::V_2}}, {18, 21, 23}, groups);
    ASSERT_EQ(layout.n, 2);
    ASSERT_EQ(layout.np, 3);

    lm_normal_equations eq;
    eq.a = full.topLeftCorner(2, 2);
    eq.g_m = g.head(2);
    eq.d_m = Eigen::Vector2d(2.0, 4.0);
    eq.d_p = Eigen::Vector3d(1.0, 0.5, 8.0);
    eq.views.resize(1);
    eq.views[0].columns = {0, 1};
    eq.views[0].b = full.bottomRightCorner(3, 3);
    eq.views[0].c = full.topRightCorner(2, 3);
    eq.views[0].g_p = g.tail(3);
    const double lambda = 0.3;
    lm_workspace work;
    lm_trial out;
    lm_trial_step(out, lambda, rig, eq, layout, groups, {{{Eigen::VectorXd::Ones(1)}}}, 0, false, 3.0, 24.0, 1.0, work);

    Eigen::MatrixXd damped = full + lambda * Eigen::MatrixXd::Identity(5, 5);
    Eigen::VectorXd step = damped.ldlt().solve(g);
    EXPECT_NEAR(out.rig[0][qvs::H_2] - m[qvs::H_2], step[0] / 2.0, 1e-12);
    EXPECT_NEAR(out.rig[0][qvs::V_2] - m[qvs::V_2], step[1] / 4.0, 1e-12);
    const qvs::ModelPose& p = out.poses[0][0];
    EXPECT_NEAR(p[0], step[2] / 1.0, 1e-12);
    EXPECT_NEAR(p[3], step[3] / 0.5, 1e-12);
    EXPECT_NEAR(p[5], step[4] / 8.0, 1e-12);
    // Parameters that are not listed get no step.
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[2], 0.0);
    EXPECT_EQ(p[4], 0.0);
    // The damping stays in the blocks, so a retry damps on top of it.
    EXPECT_DOUBLE_EQ(eq.a(0, 0), full(0, 0) + lambda);
    EXPECT_DOUBLE_EQ(eq.views[0].b(2, 2), full(4, 4) + lambda);
}

TEST(LmTrialStep, LinearityFollowsLambdaThroughZero) {
    struct {
        double lambda, l;
    } cases[] = {{1.0, 1.0}, {0.25, 0.5}, {0.0, 0.0}, {-0.125, -0.5}, {-2.0, -2.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(linearity_from_lambda(c.lambda), c.l);
        EXPECT_DOUBLE_EQ(lambda_from_linearity(c.l), c.lambda);
    }
    Eigen::VectorXd step(2);
    step << 0.5, -0.25;
    std::vector<int> index(24, -1);
    index[19] = 0;
    index[23] = 1;
    EXPECT_EQ(pose_rotation_of(step, index), Eigen::Vector3d(0.0, 0.5, 0.0));
    EXPECT_EQ(pose_translation_of(step, index), Eigen::Vector3d(0.0, 0.0, -0.25));
}
