// Rigid alignment, board view poses and fixture ray grids on scenes made here.
#include "ray_grid.h"
#include "rigid_alignment.h"
#include "synthetic_rig.h"
#include "view_pose.h"

#include "model_unprojection.h"

#include <gtest/gtest.h>

#include <random>

using namespace qvs::calib;

namespace {
// Quarter turn about the z axis: it takes (1, 0, 0) to (0, 1, 0) and (0, 1, 0) to (-1, 0, 0), and
// leaves z unchanged.
Eigen::Matrix3d rz90() {
    Eigen::Matrix3d r;
    r << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    return r;
}
}  // namespace

// The two point sets hold five points in all. Fitting a collection onto itself must give the
// identity, zero translation and a score of sqrt(1000 * 5).
TEST(RigidAlignment, Cases) {
    std::vector<point_set> a{{{0, 0, 0}, {1, 0, 0}}, {{0, 2, 0}, {0, 0, 3}, {1, 1, 1}}};
    rigid_fit same = fit_rigid_transform(a, a);
    EXPECT_TRUE(same.second_from_first.rotation.isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    EXPECT_LT(same.second_from_first.translation.norm(), 1e-12);
    EXPECT_NEAR(same.score, std::sqrt(1000.0 * 5), 1e-9);

    // b is a by turned a quarter turn and then shifted by (5, -7, 11), so the fit from a to b must
    // return exactly that rotation and that shift.
    std::vector<point_set> b = a;
    for (auto& s : b)
        for (auto& p : s) p = rz90() * p + Eigen::Vector3d(5, -7, 11);
    rigid_fit turned = fit_rigid_transform(a, b);
    EXPECT_TRUE(turned.second_from_first.rotation.isApprox(rz90(), 1e-12));
    EXPECT_TRUE(turned.second_from_first.translation.isApprox(Eigen::Vector3d(5, -7, 11), 1e-12));
    // transform_point applies the rotation and then the translation, so the third point of the
    // second set must land on its partner in b.
    EXPECT_LT((turned.second_from_first.transform_point(a[1][2]) - b[1][2]).norm(), 1e-12);

    // Residuals with squared lengths summing to 4 over four pairs: score 1.
    std::vector<point_set> sq{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}}};
    std::vector<point_set> sq2{{{1, 0, 1}, {-1, 0, 1}, {0, 1, -1}, {0, -1, -1}}};
    EXPECT_NEAR(fit_rigid_transform(sq, sq2).score, 1.0, 1e-12);

    // A mirrored collection still gives a proper rotation.
    std::vector<point_set> m = a;
    // Negating x makes b a reflection of a, which no rotation can reproduce.
    for (auto& s : m)
        for (auto& p : s) p.x() = -p.x();
    EXPECT_NEAR(fit_rigid_transform(a, m).second_from_first.rotation.determinant(), 1.0, 1e-12);

    // A default-constructed fit is the identity transform with a score of zero.
    rigid_fit fresh;
    EXPECT_TRUE(fresh.second_from_first.rotation.isIdentity());
    EXPECT_TRUE(fresh.second_from_first.translation.isZero());
    EXPECT_EQ(fresh.score, 0.0);
}

// The scene is made without noise, and noise is added here instead. Every third view of every
// group is checked twice: once exact and once with Gaussian noise on the corners.
TEST(ViewPose, RecoversBoardPoses) {
    synthetic::scene_options o;
    o.cameras = 3;
    o.noise = 0.0;
    synthetic::scene s = synthetic::make_scene(o);
    int checked = 0;
    for (double noise : {0.0, 0.1}) {
        // Reseeding with 4 on each pass makes the noisy corners the same on every run.
        std::mt19937 rng(4);
        // std::normal_distribution requires a positive spread. 1.0 is only a placeholder for the
        // noise-free pass, where no sample is drawn.
        std::normal_distribution<double> n(0.0, noise > 0 ? noise : 1.0);
        for (const auto& g : s.groups) {
            for (std::size_t v = 0; v < g.rig_from_target.size(); v += 3) {
                std::vector<Eigen::MatrixX2d> corners = g.image_points[v];
                if (noise > 0)
                    for (auto& c : corners)
                        c += noise * Eigen::MatrixX2d::NullaryExpr(c.rows(), 2, [&]() { return n(rng); });
                std::vector<qvs::camera_model> models;
                for (auto c : g.cameras) models.push_back(s.truth[c]);
                // The models are the true ones, picked in the group's camera order. The target
                // points are transposed to rows, matching the corner matrices.
                qvs::ModelPose p = estimate_view_pose(corners, g.target_points.transpose(), models);
                const qvs::ModelPose& t = g.rig_from_target[v];
                double tol_r = noise > 0 ? 2e-3 : 1e-7, tol_t = noise > 0 ? 1.0 : 1e-5;
                // The first three pose entries are held to tol_r and the last three to tol_t, both
                // much looser once noise is added.
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], t[k], tol_r) << "noise " << noise << " view " << v;
                for (int k = 3; k < 6; ++k) EXPECT_NEAR(p[k], t[k], tol_t) << "noise " << noise << " view " << v;
                ++checked;
            }
        }
    }
    // Guards against the loops running over an empty scene and passing without checking anything.
    EXPECT_GT(checked, 20);
}

// Grid points sit at every 32nd pixel starting at 0. For 1080 rows that is 0, 32, …, 1056, which
// is 34 rows. A 32-pixel side needs one cell, 33 or 40 need two, and a single pixel still needs
// one.
TEST(RayGrid, SizesAndCentreCell) {
    qvs::camera_model m = synthetic::nominal_model(1920, 1080, 190, 1);
    struct {
        int w, h, nx, ny;
    } cases[] = {{1920, 1080, 60, 34}, {32, 32, 1, 1}, {33, 40, 2, 2}, {1, 1, 1, 1}};
    for (const auto& c : cases) {
        ray_grid g = make_ray_grid(m, c.w, c.h, 1500.0);
        EXPECT_EQ(g.cell_rows, c.ny);
        EXPECT_EQ(g.points.cols(), c.nx * c.ny) << c.w << "x" << c.h;
    }
}

// The model is turned off axis and has C_0 to C_2 set, so the grid covers an off-centre view that
// reaches past 90 degrees.
TEST(RayGrid, PointsLieOnTheSphereAndProjectBack) {
    qvs::camera_model m = synthetic::nominal_model(1280, 960, 190, 1);
    m = qvs::transform_model(synthetic::rotation_about(Eigen::Vector3d(1, 2, 0.5), 0.7), m);
    m[qvs::C_0] = 30;
    m[qvs::C_1] = -20;
    m[qvs::C_2] = 10;
    const double r = 1500.0;
    ray_grid g = make_ray_grid(m, 1280, 960, r);
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    const bool no = false;
    qvs::camera_model mm = m;
    // Every cell's point, the corners past 90 degrees from the axis included, is seen at its own pixel:
    // the walk gave every ray the sign of the line of sight.
    qvs::model_project(x, y, dx, dy, g.points.transpose(), mm, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), no,
                       {});
    for (Eigen::Index j = 0; j < g.points.cols(); ++j) {
        EXPECT_NEAR(g.points.col(j).norm(), r, 1e-6);
        // Points run down each column first. With 960 / 32 = 30 rows, j = 31 is column 1, row 1,
        // at pixel (32, 32).
        EXPECT_NEAR(x[j], 32.0 * (j / g.cell_rows), 1e-5) << j;
        EXPECT_NEAR(y[j], 32.0 * (j % g.cell_rows), 1e-5) << j;
    }
    // Pixels anywhere in the picture meet the fixture where the model sees them.
    Eigen::Matrix2Xd px(2, 5);
    // The pixels fall between grid points and on the picture's edges: 31.9, 0, 1279 and a
    // fractional 480.25.
    px << 640.5, 31.9, 32.0, 1279.0, 100.0, 480.25, 0.0, 959.0, 3.0, 700.0;
    Eigen::Matrix3Xd pts = intersect_fixture_sphere(m, px, g, r);
    qvs::model_project(x, y, dx, dy, pts.transpose(), mm, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), no, {});
    for (Eigen::Index k = 0; k < px.cols(); ++k) {
        EXPECT_NEAR(pts.col(k).norm(), r, 1e-6);
        EXPECT_NEAR(x[k], px(0, k), 1e-5) << k;
        EXPECT_NEAR(y[k], px(1, k), 1e-5) << k;
    }
    // Pixels off the picture read the border cell rather than outside the grid.
    Eigen::Matrix2Xd off(2, 2);
    // x = -50 and y = 99999 lie well outside a 1280 by 960 picture. Each pixel still yields a
    // point.
    off << -50.0, 5000.0, 10.0, 99999.0;
    Eigen::Matrix3Xd far = intersect_fixture_sphere(m, off, g, r);
    EXPECT_EQ(far.cols(), 2);
}

// With C_0 to C_2 left as nominal_model sets them, the centre pixel of a 640 by 480, lens 0 model
// must meet the sphere on the negative z axis, 1000 away from the origin.
TEST(RayGrid, CentreAtOriginTakesTheFrontIntersection) {
    qvs::camera_model m = synthetic::nominal_model(640, 480, 90, 0);
    ray_grid g = make_ray_grid(m, 640, 480, 1000.0);
    Eigen::Matrix2Xd px(2, 1);
    px << 320, 240;
    Eigen::Matrix3Xd p = intersect_fixture_sphere(m, px, g, 1000.0);
    EXPECT_TRUE(p.col(0).isApprox(Eigen::Vector3d(0, 0, -1000.0), 1e-9)) << p.transpose();
}
