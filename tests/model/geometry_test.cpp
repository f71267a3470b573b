/*
 * Checks the geometry helpers the camera model rests on. The spherical angle conversions and their
 * derivatives are tested against central differences. It also covers the skew matrix, and
 * Rodrigues' rotation and its derivatives against Eigen's AngleAxis. The inverse
 * rotation_to_vector is tested at the identity, at half turns and under trace rounding. Last come
 * the row-wise cross product, reading the centre from a model, and transform_model and
 * intersect_rays_sphere on values worked by hand.
 */
#include "camera_model.h"
#include "model_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace qvs;
using Eigen::Matrix3d;
using Eigen::Vector3d;

// pi must equal acos(-1) to the bit, and the pose keys run from 18 for the first rotation term to
// 23 for the last translation term.
TEST(Geometry, PiAndNames) {
    EXPECT_EQ(pi, std::acos(-1.0));
    EXPECT_EQ(parameter_names[C_0], "C_0");
    EXPECT_EQ(parameter_names[A_ph], "A_ph");
    EXPECT_EQ(parameter_names[rho_2], "rho_2");
    EXPECT_EQ(parameter_names[L], "L");
    EXPECT_EQ(parameter_names[LAMBDA], "LAMBDA");
    EXPECT_EQ(POSE_RX, 18);
    EXPECT_EQ(POSE_TZ, 23);
}

TEST(Geometry, UnitVectorsAndTheirDerivatives) {
    const double h = 1e-6;
    for (double theta : {0.0, 0.3, 1.5, 2.9}) {
        for (double phi : {-3.0, -0.7, 0.0, 1.2, 3.1}) {
            const Vector3d u = unit_from_angles(theta, phi);
            EXPECT_NEAR(u.norm(), 1.0, 1e-15);
            // A central difference with h = 1e-6 has an error of order h squared, far inside the
            // 1e-9 tolerance.
            const Vector3d fd_theta = (unit_from_angles(theta + h, phi) - unit_from_angles(theta - h, phi)) / (2 * h);
            const Vector3d fd_phi = (unit_from_angles(theta, phi + h) - unit_from_angles(theta, phi - h)) / (2 * h);
            EXPECT_LT((unit_d_theta(theta, phi) - fd_theta).norm(), 1e-9);
            EXPECT_LT((unit_d_phi(theta, phi) - fd_phi).norm(), 1e-9);
            double t = -1, p = -1;
            // The input is scaled by 3 to show that only the direction counts; the return value is
            // the polar angle just written.
            EXPECT_EQ(angles_from_unit(t, p, 3.0 * u), t);
            EXPECT_NEAR(t, theta, 1e-12);
            // At theta = 0 the vector lies on the pole, where any azimuth names it, so phi is not
            // compared.
            if (theta != 0.0) {
                EXPECT_NEAR(p, phi, 1e-12);
            }
        }
    }
    double t = 1, p = 1;
    angles_from_unit(t, p, unit_from_angles(pi, 0.0));
    EXPECT_NEAR(t, pi, 1e-15);
    EXPECT_EQ(p, 0.0);
    // A zero vector gives angles of 0 rather than NaN.
    angles_from_unit(t, p, Vector3d::Zero());
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(p, 0.0);
    // Angles outside the ranges fold back.
    angles_from_unit(t, p, unit_from_angles(-0.5, 4.0));
    // Polar angle -0.5 at azimuth 4.0 names the same direction as 0.5 at 4.0 - pi, about 0.858.
    EXPECT_NEAR(t, 0.5, 1e-12);
    EXPECT_NEAR(p, 4.0 - pi, 1e-12);
}

TEST(Geometry, SkewMatrixIsTheCrossProduct) {
    const Vector3d v(1.5, -2.0, 0.25), w(-0.3, 0.8, 2.0);
    // skew_matrix(v) times w must equal v cross w.
    EXPECT_LT((skew_matrix(v) * w - v.cross(w)).norm(), 1e-15);
}

TEST(Geometry, RodriguesAgreesWithAngleAxis) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int i = 0; i < 20; ++i) {
        const Vector3d v(u(rng), u(rng), u(rng));
        // AngleAxis takes the length of v as the angle and its direction as the axis.
        const Matrix3d expected = Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix();
        EXPECT_LT((rodrigues(v) - expected).norm(), 1e-14);
    }
    // A zero vector must give the identity exactly.
    EXPECT_EQ(rodrigues(Vector3d::Zero()), Matrix3d::Identity());
    // Between the two thresholds the sine formula already applies.
    const Vector3d small(5e-5, 0, 0);
    EXPECT_NEAR(rodrigues(small)(2, 1), std::sin(5e-5), 1e-20);
}

TEST(Geometry, RodriguesDerivativesMatchFiniteDifferences) {
    const double h = 1e-6;
    // The third vector is about 2.2e-3 long, small but above the 1e-4 threshold.
    for (const Vector3d& v : {Vector3d(0.3, -0.2, 0.9), Vector3d(-1.7, 0.4, 2.2), Vector3d(1e-3, 0, 2e-3)}) {
        const std::vector<Matrix3d> d = rodrigues_derivatives(v, rodrigues(v));
        ASSERT_EQ(d.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const Vector3d e = h * Vector3d::Unit(k);
            const Matrix3d fd = (rodrigues(v + e) - rodrigues(v - e)) / (2 * h);
            EXPECT_LT((d[k] - fd).norm(), 1e-8) << "v=" << v.transpose() << " k=" << k;
        }
    }
    // Below |v| = 1e-4 the axis generators are returned as they stand.
    for (const Vector3d& v : {Vector3d::Zero().eval(), Vector3d(5e-5, 0, 0)}) {
        const std::vector<Matrix3d> d = rodrigues_derivatives(v, rodrigues(v));
        // Compared exactly: the generators come back unchanged.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(d[k], skew_matrix(Vector3d::Unit(k)));
    }
}

TEST(Geometry, RotationToVectorInvertsRodrigues) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 50; ++i) {
        Vector3d axis(u(rng), u(rng), u(rng));
        axis.normalize();
        // Angles run from 1% to 99% of just under pi, where the rotation vector is unique.
        const double angle = (pi - 1e-6) * (i + 0.5) / 50.0;
        const Vector3d v = angle * axis;
        EXPECT_LT((rotation_to_vector(rodrigues(v)) - v).norm(), 1e-9) << v.transpose();
    }
    EXPECT_EQ(rotation_to_vector(Matrix3d::Identity()), Vector3d::Zero());
}

TEST(Geometry, RotationToVectorHalfTurns) {
    const double r2 = std::sqrt(0.5);
    for (const Vector3d& axis : {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1), Vector3d(r2, r2, 0),
                                 Vector3d(r2, -r2, 0), Vector3d(0.48, -0.6, 0.64)}) {
        const Matrix3d R = 2.0 * axis * axis.transpose() - Matrix3d::Identity();
        const Vector3d v = rotation_to_vector(R);
        ASSERT_TRUE(v.allFinite()) << axis.transpose();
        // A half turn about n equals one about -n; either is right, but it must rebuild R.
        EXPECT_NEAR(v.norm(), pi, 1e-9);
        EXPECT_LT(std::min((v - pi * axis).norm(), (v + pi * axis).norm()), 1e-9) << axis.transpose();
        EXPECT_LT((rodrigues(v) - R).norm(), 1e-9);
    }
    // Just short of a half turn the direction of the turn must survive.
    const Vector3d n = Vector3d(0.48, -0.6, 0.64);
    // Both signs, with gaps down to 1e-9: a result must not flip to the opposite axis.
    for (double gap : {1e-3, 1e-5, 1e-7, 1e-9}) {
        for (double sign : {1.0, -1.0}) {
            const Vector3d v = sign * (pi - gap) * n;
            EXPECT_LT((rotation_to_vector(rodrigues(v)) - v).norm(), 1e-9) << gap;
        }
    }
    // A half turn about x must come back with the positive sign.
    const Matrix3d about_x = Eigen::Vector3d(1, -1, -1).asDiagonal();
    EXPECT_LT((rotation_to_vector(about_x) - Vector3d(pi, 0, 0)).norm(), 1e-15);
}

TEST(Geometry, RotationToVectorSurvivesTraceRounding) {
    // The cosine (trace - 1) / 2 lands just above 1, outside the domain of acos; the result must
    // still be finite.
    Matrix3d R = Matrix3d::Identity();
    R(0, 0) = 1.0 + 1e-15;  // trace just above 3
    EXPECT_TRUE(rotation_to_vector(R).allFinite());
    Matrix3d H = Eigen::Vector3d(1, -1, -1).asDiagonal();
    // Here the cosine falls just below -1, and the half turn about x must still come back.
    H(1, 1) = -1.0 - 1e-15;  // trace just below -1
    const Vector3d v = rotation_to_vector(H);
    EXPECT_TRUE(v.allFinite());
    EXPECT_NEAR(v.x(), pi, 1e-9);
}

TEST(Geometry, CrossColumnsAndCentre) {
    world_points p(2, 3), q(3, 3);
    p << 1, 0, 0, 0.5, 2, -1;
    q << 0, 1, 0, 3, -1, 4, 9, 9, 9;
    // p has 2 rows and q has 3: the result takes p's 2 rows, and q's third row (9, 9, 9) goes
    // unused.
    const world_points c = cross_columns(p, q);
    ASSERT_EQ(c.rows(), 2);
    // (1, 0, 0) cross (0, 1, 0) = (0, 0, 1).
    EXPECT_EQ(c.row(0), Eigen::RowVector3d(0, 0, 1));
    const Vector3d expect = Vector3d(0.5, 2, -1).cross(Vector3d(3, -1, 4));
    EXPECT_EQ(c.row(1), expect.transpose());
    EXPECT_EQ(cross_columns(world_points(0, 3), world_points(0, 3)).rows(), 0);

    camera_model m{{C_0, 1.0}, {C_1, 2.0}, {C_2, 3.0}};
    EXPECT_EQ(model_centre(m), Vector3d(1, 2, 3));
    m.erase(C_1);
    // A missing centre key throws; the size check below shows the lookup inserts nothing.
    EXPECT_THROW(model_centre(m), std::out_of_range);
    EXPECT_EQ(m.size(), 2u);
}

TEST(ModelRotation, TransformModel) {
    // H_1, H_2, V_0, V_2, rho_0 and rho_2 are never set here.
    camera_model m{{C_0, 1.0},   {C_1, 2.0},  {C_2, 3.0},   {H_0, 1.0},   {V_1, 1.0}, {A_th, 1.0},
                   {A_ph, 0.25}, {O_th, 1.1}, {O_ph, -3.0}, {rho_1, 0.5}, {L, -0.5},  {LAMBDA, -0.125}};
    const camera_model same = transform_model(Matrix3d::Identity(), m);
    // Under the identity the result must hold every listed key, even those m never set, with m's
    // values.
    for (int k : {C_0, C_1, C_2, H_0, H_1, H_2, V_0, V_1, V_2, A_th, A_ph, O_th, O_ph, rho_1, L, LAMBDA})
        EXPECT_NEAR(same.at(parameter_name(k)), m[parameter_name(k)], 1e-15) << parameter_names[k];

    // A quarter turn about z maps (x, y) to (-y, x). So H (1, 0, 0) becomes (0, 1, 0) and C (1, 2,
    // 3) becomes (-2, 1, 3). Azimuths grow by pi/2, polar angles stay, and rho and LAMBDA are
    // copied.
    const Matrix3d quarter_z = Eigen::AngleAxisd(pi / 2, Vector3d::UnitZ()).toRotationMatrix();
    const camera_model turned = transform_model(quarter_z, m);
    EXPECT_NEAR(turned.at(H_0), 0.0, 1e-15);
    EXPECT_NEAR(turned.at(H_1), 1.0, 1e-15);
    EXPECT_NEAR(turned.at(C_0), -2.0, 1e-15);
    EXPECT_NEAR(turned.at(C_1), 1.0, 1e-15);
    EXPECT_NEAR(turned.at(A_th), 1.0, 1e-12);
    EXPECT_NEAR(turned.at(A_ph), 0.25 + pi / 2, 1e-12);
    EXPECT_NEAR(turned.at(O_ph), -3.0 + pi / 2, 1e-12);
    EXPECT_EQ(turned.at(rho_1), 0.5);
    EXPECT_EQ(turned.at(LAMBDA), -0.125);
    EXPECT_FALSE(m.count(rho_0));  // the caller's model is untouched
}

TEST(ModelRotation, IntersectRaysSphere) {
    world_points d(2, 3);
    d << 0, 0, 1, 0.6, 0.8, 0;
    // The unit directions start from the origin toward a sphere of radius 5. The far hit is at 5d;
    // with the flag set, the hit is at -5d.
    const world_points far0 = intersect_rays_sphere(Vector3d::Zero(), d, 5.0, false);
    const world_points near0 = intersect_rays_sphere(Vector3d::Zero(), d, 5.0, true);
    EXPECT_LT((far0 - 5.0 * d).norm(), 1e-15);
    EXPECT_LT((near0 + 5.0 * d).norm(), 1e-15);

    world_points up(1, 3);
    up << 0, 0, 1;
    // The line from (0, 0, 10) straight up meets radius 100 at z = 100, and at z = -100 with the
    // flag set.
    EXPECT_EQ(intersect_rays_sphere(Vector3d(0, 0, 10), up, 100.0, false).row(0), Eigen::RowVector3d(0, 0, 100));
    EXPECT_EQ(intersect_rays_sphere(Vector3d(0, 0, 10), up, 100.0, true).row(0), Eigen::RowVector3d(0, 0, -100));

    // A ray that misses gives NaN; the others are unaffected.
    world_points mixed(2, 3);
    mixed << 1, 0, 0, 0, 0, 1;
    // A ray along x from height 200 never comes within 100 of the centre.
    const world_points hit = intersect_rays_sphere(Vector3d(0, 0, 200), mixed, 100.0, false);
    EXPECT_TRUE(std::isnan(hit(0, 0)));
    EXPECT_EQ(hit.row(1), Eigen::RowVector3d(0, 0, 100));
}
