#include "model_projection.h"
#include "model_rotation.h"
#include "model_test_support.h"
#include "model_unprojection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>

using namespace qvs;
using Eigen::Vector3d;
using Eigen::VectorXd;
using qvs::testing::make_sensor;
using qvs::testing::ring_points;
using qvs::testing::sensor_spec;

namespace {

struct projection {
    VectorXd x, y;
};

projection project(camera_model& m, const world_points& p, bool derivatives = false) {
    projection out;
    derivative_map dx, dy;
    model_project(out.x, out.y, dx, dy, p, m, Vector3d::Zero(), Vector3d::Zero(), derivatives, {});
    return out;
}

// A sensor looking down +z: A = O = (0, 0, 1), H = (f, 0, cx), V = (0, f, cy), centre at the origin.
camera_model axial_sensor(double lin, double rho1 = 0.0) {
    camera_model m{{A_th, 0.0},  {A_ph, 0.0},  {O_th, 0.0},  {O_ph, 0.0},   {H_0, 500.0},
                   {H_2, 320.0}, {V_1, 500.0}, {V_2, 240.0}, {rho_1, rho1}, {L, lin}};
    return m;
}

// Pixel distance from the principal point in focal lengths: the tangent of the bent ray's angle.
double image_radius(const projection& p, int i) { return std::hypot(p.x[i] - 320.0, p.y[i] - 240.0) / 500.0; }

world_points at_angles(const std::vector<double>& angles) {
    world_points p(static_cast<Eigen::Index>(angles.size()), 3);
    for (std::size_t i = 0; i < angles.size(); ++i)
        p.row(static_cast<Eigen::Index>(i)) << 1000.0 * std::sin(angles[i]) * 0.6, 1000.0 * std::sin(angles[i]) * 0.8,
            1000.0 * std::cos(angles[i]);
    return p;
}

double angle_between(const Vector3d& a, const Vector3d& b) { return std::atan2(a.cross(b).norm(), a.dot(b)); }

const sensor_spec round_trip_sensors[] = {
    {"pinhole", 1.0, 0.0, 0.0, 0.0},
    {"equidistant", 0.0, 0.0, 0.0, 0.0},
    {"equisolid", -0.5, 0.0, 0.0, 0.0},
    {"distorted", 0.0, 0.03, -0.02, 0.002},
    {"distorted_tangent", 0.6, -0.01, 0.015, -0.001},
};

}  // namespace

TEST(ModelProjection, PinholeIsTheCentralProjection) {
    camera_model m = make_sensor({"pinhole", 1.0, 0.0, 0.0, 0.0});
    const world_points p = ring_points(m, 0.4, 7, 1500.0);
    const projection got = project(m, p);
    const Vector3d C(m[C_0], m[C_1], m[C_2]), A = unit_from_angles(m[A_th], m[A_ph]);
    const Vector3d H(m[H_0], m[H_1], m[H_2]), V(m[V_0], m[V_1], m[V_2]);
    for (int i = 0; i < p.rows(); ++i) {
        const Vector3d d = p.row(i).transpose() - C;
        EXPECT_NEAR(got.x[i], d.dot(H) / d.dot(A), 1e-9);
        EXPECT_NEAR(got.y[i], d.dot(V) / d.dot(A), 1e-9);
    }
}

TEST(ModelProjection, LinearityFamilies) {
    struct row {
        double lin;
        double (*radius)(double theta);
    };
    const row rows[] = {
        {0.0, [](double t) { return t; }},
        {5e-9, [](double t) { return t; }},
        {-5e-9, [](double t) { return t; }},
        {-0.5, [](double t) { return 2.0 * std::sin(t / 2.0); }},
        {1.0, [](double t) { return std::tan(t); }},
        {0.5, [](double t) { return std::tan(0.5 * t) / 0.5; }},
        {-1.0, [](double t) { return std::sin(t); }},
    };
    const std::vector<double> angles = {0.05, 0.3, 0.7, 1.2};
    for (const row& r : rows) {
        camera_model m = axial_sensor(r.lin);
        const projection got = project(m, at_angles(angles));
        for (std::size_t i = 0; i < angles.size(); ++i)
            EXPECT_NEAR(image_radius(got, static_cast<int>(i)), r.radius(angles[i]), 1e-12) << "L=" << r.lin;
    }
}

TEST(ModelProjection, LimitsApplyOnlyWithoutDerivatives) {
    // Pinhole, a point 120 degrees off the axis: held at 90 degrees it lands ~1.6e16 focal lengths out
    // on its own side; without the limit it goes through the centre to the opposite side.
    camera_model pin = axial_sensor(1.0);
    const world_points behind = at_angles({2.0 * pi / 3.0});
    const projection held = project(pin, behind);
    EXPECT_GT(image_radius(held, 0), 1e15);
    EXPECT_GT(held.x[0], 320.0);
    const projection free = project(pin, behind, true);
    const Vector3d d = behind.row(0).transpose();
    EXPECT_NEAR(free.x[0], (500.0 * d.x() + 320.0 * d.z()) / d.z(), 1e-9);
    EXPECT_NEAR(free.y[0], (500.0 * d.y() + 240.0 * d.z()) / d.z(), 1e-9);

    // Equidistant with rho_1 = -0.1: the radius limit is sqrt(1 / 0.3), where f stops growing.
    camera_model fish = axial_sensor(0.0, -0.1);
    const double g = std::sqrt(1.0 / 0.3);
    const world_points far = at_angles({1.0, 2.5});
    const projection limited = project(fish, far);
    const projection unlimited = project(fish, far, true);
    EXPECT_NEAR(image_radius(limited, 0), 1.0 - 0.1, 1e-12);  // below the limit both modes agree
    EXPECT_NEAR(image_radius(unlimited, 0), 1.0 - 0.1, 1e-12);
    EXPECT_NEAR(image_radius(limited, 1), 2.5 * (1.0 - 0.1 * g * g), 1e-12);
    EXPECT_NEAR(image_radius(unlimited, 1), std::abs(2.5 * (1.0 - 0.1 * 2.5 * 2.5)), 1e-12);
}

TEST(ModelProjection, PointOnTheDistortionAxisIsFinite) {
    for (double lin : {1.0, 0.0, -0.5}) {
        camera_model m = make_sensor({"", lin, 0.01, -0.02, 0.0});
        const world_points p = ring_points(m, 0.0, 1, 800.0);
        for (bool derivatives : {false, true}) {
            const projection got = project(m, p, derivatives);
            const Vector3d O = unit_from_angles(m[O_th], m[O_ph]);
            const Vector3d H(m[H_0], m[H_1], m[H_2]), V(m[V_0], m[V_1], m[V_2]);
            const Vector3d A = unit_from_angles(m[A_th], m[A_ph]);
            EXPECT_NEAR(got.x[0], O.dot(H) / O.dot(A), 1e-9) << lin;
            EXPECT_NEAR(got.y[0], O.dot(V) / O.dot(A), 1e-9) << lin;
        }
    }
}

TEST(ModelProjection, MissingKeysReadZeroAndLambdaIsIgnored) {
    // The caller's model is only read: an empty one stays empty.
    const camera_model empty;
    derivative_map dx, dy;
    VectorXd x, y;
    model_project(x, y, dx, dy, world_points(0, 3), empty, Vector3d::Zero(), Vector3d::Zero(), false, {});
    EXPECT_EQ(x.size(), 0);
    EXPECT_TRUE(empty.empty());

    // A key left out projects as the key holding 0.
    camera_model m = make_sensor(round_trip_sensors[3]);
    const world_points p = ring_points(m, 0.8, 5, 1000.0);
    m[rho_2] = 0.0;
    const projection with_zero = project(m, p);
    m.erase(rho_2);
    const std::size_t keys = m.size();
    const projection without = project(m, p);
    EXPECT_EQ(m.size(), keys);
    EXPECT_EQ(with_zero.x, without.x);
    EXPECT_EQ(with_zero.y, without.y);

    const projection a = project(m, p);
    m[LAMBDA] = 42.0;
    const projection b = project(m, p);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
}

TEST(ModelProjection, PoseMovesThePointsFirst) {
    camera_model m = make_sensor(round_trip_sensors[4]);
    const world_points p = ring_points(m, 0.5, 6, 900.0);
    const Vector3d rot(0.2, -0.4, 0.3), trans(15.0, -40.0, 7.0);
    const Eigen::Matrix3d R = rodrigues(rot);
    world_points moved = (p * R.transpose()).rowwise() + trans.transpose();
    VectorXd x, y, x2, y2;
    derivative_map dx, dy;
    dx[3] = VectorXd::Constant(2, 9.0);
    model_project(x, y, dx, dy, p, m, rot, trans, false, {{0, 0}});
    const projection direct = project(m, moved);
    EXPECT_LT((x - direct.x).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((y - direct.y).cwiseAbs().maxCoeff(), 1e-9);
    // Without derivatives the maps stay as the caller passed them.
    EXPECT_EQ(dx.keys(), std::vector<int>{3});
    EXPECT_EQ(dx[3], VectorXd::Constant(2, 9.0));
    EXPECT_TRUE(dy.empty());
}

TEST(ModelProjection, TransformedModelSeesTheTurnedWorld) {
    camera_model m = make_sensor(round_trip_sensors[3]);
    const Eigen::Matrix3d R = rodrigues(Vector3d(0.7, -1.1, 0.4));
    camera_model turned = transform_model(R, m);
    const world_points p = ring_points(m, 0.9, 8, 1200.0);
    const projection a = project(m, p);
    const projection b = project(turned, p * R.transpose());
    EXPECT_LT((a.x - b.x).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((a.y - b.y).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(ModelProjection, CrossWithColumns) {
    Eigen::MatrixX3d m(2, 3);
    m << 1, 0, 0, 2, -3, 5;
    const Eigen::MatrixX3d c = cross_with_columns(Vector3d(0, 0, 1), m);
    EXPECT_EQ(c.row(0), Eigen::RowVector3d(0, 1, 0));
    EXPECT_EQ(c.row(1), Vector3d(0, 0, 1).cross(Vector3d(2, -3, 5)).transpose());
    EXPECT_EQ(cross_with_columns(Vector3d(1, 2, 3), Eigen::MatrixX3d(0, 3)).rows(), 0);
}

TEST(ModelUnprojection, InvertsTheProjectionOverTheField) {
    for (const sensor_spec& s : round_trip_sensors) {
        camera_model m = make_sensor(s);
        // Field edges: 75 degrees for the pinhole, 92 and 100 for the others. The Newton loop stops at
        // a residual of 1e-8 in the tangent; the bent tangent lens stops there after a coarse step.
        const double max_angle = s.lin == 1.0 ? 1.3 : (s.lin == 0.6 ? 1.6 : 1.75);
        const double tolerance = s.lin == 0.6 ? 2e-8 : 1e-9;
        const Vector3d C(m[C_0], m[C_1], m[C_2]);
        // One batch of several hundred points, so the work runs over more than one block.
        const int rings = 25, per_ring = 24;
        world_points p(rings * per_ring, 3);
        for (int k = 0; k < rings; ++k)
            p.middleRows(k * per_ring, per_ring) = ring_points(m, max_angle * k / (rings - 1), per_ring, 2000.0);
        const projection px = project(m, p);
        image_points img(p.rows(), 2);
        img.col(0) = px.x;
        img.col(1) = px.y;
        world_points rays;
        model_unproject(rays, img, m);
        for (int i = 0; i < p.rows(); ++i) {
            const Vector3d ray = rays.row(i).transpose();
            EXPECT_NEAR(ray.norm(), 1.0, 1e-14);
            EXPECT_LT(angle_between(ray, p.row(i).transpose() - C), tolerance) << s.name << " point " << i;
        }
    }
}

// The projection's steps written out point by point with the scalar library, as an oracle for the
// block-wise kernel (block edges, vector math, the limits).
Eigen::Vector2d reference_project(camera_model m, const Vector3d& p, bool limits) {
    const Vector3d C(m[C_0], m[C_1], m[C_2]), A = unit_from_angles(m[A_th], m[A_ph]);
    const Vector3d H(m[H_0], m[H_1], m[H_2]), V(m[V_0], m[V_1], m[V_2]), O = unit_from_angles(m[O_th], m[O_ph]);
    const double lin = m[L], r0 = m[rho_0], r1 = m[rho_1], r2 = m[rho_2];
    const Vector3d d = p - C;
    const double zeta = d.dot(O);
    const Vector3d lambda = d - zeta * O;
    const double r = lambda.norm();
    double theta = std::atan2(r, zeta);
    if (limits) theta = std::clamp(theta, -pi / (2 * std::abs(lin)), pi / (2 * std::abs(lin)));
    double q = std::abs(lin) < 1e-8 ? theta : std::sin(lin * theta) / (lin * std::cos(std::max(lin * theta, 0.0)));
    const double w = q == 0.0 ? zeta : r / q;
    if (limits) {
        // Radius limit worked for the coefficients used below: f' has no positive root.
        q = std::clamp(q, -1e12, 1e12);
    }
    const double mu = r0 + r1 * q * q + r2 * q * q * q * q;
    const Vector3d dp = w * O + (1 + mu) * lambda;
    return {dp.dot(H) / dp.dot(A), dp.dot(V) / dp.dot(A)};
}

TEST(ModelProjection, BlockKernelMatchesPointByPointSteps) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const sensor_spec& s : round_trip_sensors) {
        camera_model m = make_sensor(s);
        m[rho_1] = std::abs(m[rho_1]);  // keep f' free of positive roots, so the radius limit is 1e12
        m[rho_2] = std::abs(m[rho_2]);
        world_points p(301, 3);
        for (int i = 0; i < p.rows(); ++i) p.row(i) << 3000 * u(rng), 3000 * u(rng), 3000 * u(rng);
        p.row(7) = ring_points(m, 0.0, 1, 500.0);  // on the O axis
        for (bool derivatives : {false, true}) {
            const projection got = project(m, p, derivatives);
            for (int i = 0; i < p.rows(); ++i) {
                const Eigen::Vector2d want = reference_project(m, p.row(i).transpose(), !derivatives);
                const double scale = std::max(1.0, want.cwiseAbs().maxCoeff());
                if (!std::isfinite(scale)) continue;
                EXPECT_NEAR(got.x[i], want.x(), 1e-12 * scale) << s.name << " point " << i << " " << derivatives;
                EXPECT_NEAR(got.y[i], want.y(), 1e-12 * scale) << s.name << " point " << i << " " << derivatives;
            }
        }
    }
}

TEST(ModelUnprojection, WorkedExamples) {
    image_points img(3, 2);
    img << 320.0, 240.0,               // principal point, on O
        320.0 + 300.0, 240.0 + 400.0,  // linear ray 45 degrees from O
        320.0 + 0.6 * 250.0, 240.0 + 0.8 * 250.0;
    struct row {
        double lin;
        double angle1, angle2;  // expected field angles of points 1 and 2
    };
    const row rows[] = {
        {1.0, pi / 4.0, std::atan(0.5)},
        {0.0, 1.0, 0.5},
        {-0.5, 2.0 * std::asin(0.5), 2.0 * std::asin(0.25)},
    };
    for (const row& r : rows) {
        camera_model m = axial_sensor(r.lin);
        world_points rays;
        model_unproject(rays, img, m);
        EXPECT_EQ(rays.row(0), Eigen::RowVector3d(0, 0, 1)) << r.lin;
        EXPECT_NEAR(std::acos(rays(1, 2)), r.angle1, 1e-12) << r.lin;
        EXPECT_NEAR(std::acos(rays(2, 2)), r.angle2, 1e-12) << r.lin;
        EXPECT_NEAR(rays(1, 1) / rays(1, 0), 4.0 / 3.0, 1e-12);
    }
}

TEST(ModelUnprojection, EdgeCases) {
    camera_model m{{H_0, 500.0}, {V_1, 500.0}};
    world_points none(3, 3);
    model_unproject(none, image_points(0, 2), m);
    EXPECT_EQ(none.rows(), 0);
    EXPECT_EQ(m.count(C_0), 1u);
    EXPECT_EQ(m.count(L), 1u);
    EXPECT_EQ(m.count(LAMBDA), 0u);

    // A pixel that is not a number spoils only its own ray.
    camera_model d = make_sensor(round_trip_sensors[3]);
    const world_points p = ring_points(d, 1.2, 4, 1000.0);
    const projection px = project(d, p);
    image_points img(5, 2);
    img.col(0) << px.x, std::numeric_limits<double>::quiet_NaN();
    img.col(1) << px.y, 100.0;
    world_points rays;
    model_unproject(rays, img, d);
    EXPECT_TRUE(std::isnan(rays(4, 0)));
    const Vector3d C(d[C_0], d[C_1], d[C_2]);
    for (int i = 0; i < 4; ++i) EXPECT_LT(angle_between(rays.row(i).transpose(), p.row(i).transpose() - C), 1e-9);
}

TEST(ModelUnprojection, KeepsTheCallersBuffer) {
    // A buffer used for one batch, then for a batch of the same size, then a larger and a smaller one: the
    // same rays as a new buffer each time, and no new storage while the size stays.
    camera_model m = make_sensor(round_trip_sensors[2]);
    const world_points p = ring_points(m, 1.0, 300, 1000.0);
    const projection px = project(m, p);
    image_points all(p.rows(), 2);
    all.col(0) = px.x;
    all.col(1) = px.y;
    world_points kept;
    model_unproject(kept, all.topRows(100), m);
    const double* storage = kept.data();
    for (const Eigen::Index rows : {Eigen::Index(100), Eigen::Index(300), Eigen::Index(7)}) {
        const image_points batch = all.bottomRows(rows);
        model_unproject(kept, batch, m);
        if (rows == 100) {
            EXPECT_EQ(kept.data(), storage);
        }
        world_points fresh;
        model_unproject(fresh, batch, m);
        ASSERT_EQ(kept.rows(), rows);
        EXPECT_EQ(kept, fresh) << rows;
    }
}

namespace {

// Both paths of the point projector and model_project on a scaled copy with the offsets added
// afterwards must agree bit for bit: the tables are compared word for word downstream.
struct projector_case {
    sensor_spec sensor;
    double scale, scale2, add_x, add_y;
};

bool same_bits(double a, double b) {
    uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub;
}

// Points seen at every field angle up to beyond the bounds, behind the sensor, on the distortion
// axis itself (where r and q vanish), at the centre, and one NaN.
world_points projector_points(const camera_model& m, int count) {
    world_points p(count, 3);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(0.0, std::acos(-1.0)), spread(-3000.0, 3000.0);
    for (int i = 0; i < count; ++i) {
        if (i % 5 == 0) {
            p.row(i) = ring_points(m, angle(rng), 1, 200.0 + 5.0 * i).row(0);
        } else {
            p.row(i) << spread(rng), spread(rng), spread(rng);
        }
    }
    if (count > 1) p.row(1) = ring_points(m, 0.0, 1, 750.0).row(0);
    if (count > 2) p.row(2) << m.at(C_0), m.at(C_1), m.at(C_2);
    if (count > 3) p(3, 1) = std::numeric_limits<double>::quiet_NaN();
    return p;
}

}  // namespace

TEST(PointProjector, BothPathsGiveModelProjectBits) {
    const projector_case cases[] = {
        {{"pinhole", 1.0, 0.0, 0.0, 0.0}, 1.0, 1.0, 0.0, 0.0},
        {{"equidistant", 0.0, 0.0, 0.0, 0.0}, 30.0, 1000.0, 3.0, -2.0},
        {{"equisolid", -0.5, 0.0, 0.0, 0.0}, 0.5, 3.0, -0.25, 0.125},
        {{"distorted", 0.0, 0.03, -0.02, 0.002}, 2.0, 0.1, 0.0, 1.0},
        {{"distorted_tangent", 0.6, -0.01, 0.015, -0.001}, 1.5, 1.0, 7.0, 0.0},
    };
    const Vector3d rotation(0.1, -0.2, 0.05), translation(3.0, -1.0, 2.0);
    for (const projector_case& c : cases) {
        // Block ends, partial groups of four and several blocks.
        for (const int n : {1, 3, 4, 7, 128, 130, 301}) {
            SCOPED_TRACE(std::string(c.sensor.name) + ", " + std::to_string(n) + " points");
            camera_model m = make_sensor(c.sensor);
            const world_points p = projector_points(m, n);
            const world_points scaled = p * c.scale * c.scale2;
            VectorXd rx, ry;
            derivative_map dx, dy;
            model_project(rx, ry, dx, dy, scaled, m, rotation, translation, false, {});
            rx.array() += c.add_x;
            ry.array() += c.add_y;

            const point_projector projector(m, rotation, translation, c.scale, c.scale2, c.add_x, c.add_y);
            VectorXd bx(n), by(n), ax(n), ay(n), fx(n), fy(n);
            const double *px = p.col(0).data(), *py = p.col(1).data(), *pz = p.col(2).data();
            projector.project_baseline(px, py, pz, n, bx.data(), by.data());
            projector.project_avx(px, py, pz, n, ax.data(), ay.data());
            projector.project(px, py, pz, n, fx.data(), fy.data());
            int differing = 0;
            for (int i = 0; i < n; ++i)
                for (const auto& [got, want] : {std::pair{bx[i], rx[i]},
                                                {by[i], ry[i]},
                                                {ax[i], rx[i]},
                                                {ay[i], ry[i]},
                                                {fx[i], rx[i]},
                                                {fy[i], ry[i]}})
                    differing += !same_bits(got, want);
            EXPECT_EQ(differing, 0);
            // The NaN point stays NaN; the point on the axis takes the limit.
            if (n >= 4) {
                EXPECT_TRUE(std::isnan(ax[3]));
                EXPECT_TRUE(std::isfinite(ax[1]));
            }
        }
    }
    if (!point_projector::avx_usable()) GTEST_SKIP() << "no AVX on this processor: only the baseline path ran";
}
