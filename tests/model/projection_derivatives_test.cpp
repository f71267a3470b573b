#include "model_projection.h"
#include "model_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qvs;
using Eigen::Vector3d;
using Eigen::VectorXd;
using qvs::testing::make_sensor;
using qvs::testing::sensor_spec;

namespace {

struct pose {
    Vector3d rotation, translation;
};

// A 9 x 6 board with 100 mm squares, in its own plane z = 0.
world_points board() {
    world_points p(54, 3);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 9; ++c) p.row(r * 9 + c) << 100.0 * c, 100.0 * r, 0.0;
    return p;
}

// A random pose that puts the board's middle 1.5 m in front of the sensor, up to ~35 degrees off O.
pose random_pose(const camera_model& m, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    pose ps;
    ps.rotation = Vector3d(u(rng), u(rng), u(rng)) * 0.8;
    const Vector3d O = unit_from_angles(m.at(O_th), m.at(O_ph));
    const Vector3d dir = (O + 0.7 * Vector3d(u(rng), u(rng), u(rng))).normalized();
    const Vector3d C(m.at(C_0), m.at(C_1), m.at(C_2));
    const Vector3d middle(400.0, 250.0, 0.0);
    ps.translation = C + 1500.0 * dir - rodrigues(ps.rotation) * middle;
    return ps;
}

struct projected {
    VectorXd x, y;
    derivative_map dx, dy;
};

projected project(camera_model m, const world_points& p, const pose& ps, const std::map<int, int>& wanted) {
    projected out;
    model_project(out.x, out.y, out.dx, out.dy, p, m, ps.rotation, ps.translation, true, wanted);
    return out;
}

// Moves one parameter key of the model or the pose by delta; LAMBDA moves L through its definition.
void nudge(camera_model& m, pose& ps, int key, double delta) {
    if (key < 17) {
        m[parameter_name(key)] += delta;
    } else if (key == LAMBDA) {
        const double lambda = m[LAMBDA] + delta;
        m[LAMBDA] = lambda;
        m[L] = lambda >= 0.0 ? std::sqrt(lambda) : -std::sqrt(-2.0 * lambda);
    } else if (key < POSE_TX) {
        ps.rotation[key - POSE_RX] += delta;
    } else {
        ps.translation[key - POSE_TX] += delta;
    }
}

double step_for(int key, const camera_model& m) {
    if (key <= C_2 || key >= POSE_TX) return 1e-3;                // millimetres
    if ((key >= H_0 && key <= V_2)) return 1e-3;                  // image vectors, hundreds long
    if (key == LAMBDA) return m.at(LAMBDA) == 0.0 ? 1e-7 : 1e-5;  // q is not twice smooth at LAMBDA = 0
    return 1e-5;                                                  // angles, radial terms
}

// Fourth-order central difference of x and y by one key.
std::pair<VectorXd, VectorXd> numeric_derivative(const camera_model& m, const world_points& p, const pose& ps,
                                                 int key) {
    const double h = step_for(key, m);
    VectorXd fx = VectorXd::Zero(p.rows()), fy = VectorXd::Zero(p.rows());
    for (const auto& [mult, weight] : {std::pair{1.0, 8.0}, {-1.0, -8.0}, {2.0, -1.0}, {-2.0, 1.0}}) {
        camera_model mm = m;
        pose pp = ps;
        nudge(mm, pp, key, mult * h);
        const projected v = project(mm, p, pp, {});
        fx += weight * v.x;
        fy += weight * v.y;
    }
    return {fx / (12.0 * h), fy / (12.0 * h)};
}

const sensor_spec sensors[] = {
    {"pinhole", 1.0, 0.0, 0.0, 0.0},
    {"equidistant", 0.0, 0.0, 0.0, 0.0},
    {"equisolid", -0.5, 0.0, 0.0, 0.0},
    {"distorted", 0.0, 0.03, -0.02, 0.002},
    {"distorted_tangent", 0.6, -0.01, 0.015, -0.001},
    {"distorted_sine", -0.3, 0.02, 0.01, -0.003},
};

std::map<int, int> all_keys() {
    std::map<int, int> wanted;
    for (int k = 0; k < 24; ++k) wanted[k] = k;
    return wanted;
}

}  // namespace

TEST(ProjectionDerivatives, AgreeWithFiniteDifferences) {
    std::mt19937 rng(2024);
    const world_points p = board();
    for (const sensor_spec& s : sensors) {
        const camera_model m = make_sensor(s);
        for (int trial = 0; trial < 3; ++trial) {
            const pose ps = random_pose(m, rng);
            projected got = project(m, p, ps, all_keys());
            const double magnitude = std::max(got.x.cwiseAbs().maxCoeff(), got.y.cwiseAbs().maxCoeff());
            for (int key = 0; key < 24; ++key) {
                if (key == L) continue;
                const auto [fx, fy] = numeric_derivative(m, p, ps, key);
                for (const auto& [analytic, numeric, axis] :
                     {std::tuple{VectorXd(got.dx[key]), fx, 'x'}, std::tuple{VectorXd(got.dy[key]), fy, 'y'}}) {
                    ASSERT_EQ(analytic.size(), p.rows());
                    const double scale = numeric.cwiseAbs().maxCoeff();
                    const double err = (analytic - numeric).cwiseAbs().maxCoeff();
                    // Where the true derivative is zero the difference quotient holds only rounding noise.
                    const double noise = 20.0 * std::numeric_limits<double>::epsilon() * magnitude / step_for(key, m);
                    EXPECT_LE(err, 1e-6 * scale + 1e-9 + noise)
                        << s.name << " trial " << trial << " d" << axis << "/d key " << key << " scale " << scale;
                }
            }
        }
    }
}

TEST(ProjectionDerivatives, KeySets) {
    const camera_model m = make_sensor(sensors[3]);
    const world_points p = board();
    std::mt19937 rng(5);
    const pose ps = random_pose(m, rng);

    projected none = project(m, p, ps, {});
    EXPECT_EQ(none.dx.keys(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(none.dy.keys(), (std::vector<int>{8, 9, 10}));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(none.dy[8 + j], none.dx[5 + j]);

    projected all = project(m, p, ps, all_keys());
    const std::vector<int> x_keys = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23};
    const std::vector<int> y_keys = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23};
    EXPECT_EQ(all.dx.keys(), x_keys);
    EXPECT_EQ(all.dy.keys(), y_keys);
    // Key 16 is never produced; reading it gives N zeros.
    EXPECT_EQ(all.dx[L], VectorXd::Zero(p.rows()));
    // Moving the points is moving the centre the other way.
    for (int j = 0; j < 3; ++j) {
        EXPECT_LT((all.dx[POSE_TX + j] + all.dx[C_0 + j]).cwiseAbs().maxCoeff(), 1e-12);
        EXPECT_LT((all.dy[POSE_TX + j] + all.dy[C_0 + j]).cwiseAbs().maxCoeff(), 1e-12);
    }

    // Earlier entries of the caller's maps are discarded; the default becomes N zeros.
    projected reuse;
    reuse.dx[99] = VectorXd::Ones(3);
    camera_model mm = m;
    model_project(reuse.x, reuse.y, reuse.dx, reuse.dy, p, mm, ps.rotation, ps.translation, true, {{16, 0}, {3, 0}});
    EXPECT_EQ(reuse.dx.keys(), (std::vector<int>{3, 5, 6, 7}));
    EXPECT_EQ(reuse.dy.keys(), (std::vector<int>{3, 8, 9, 10}));
    EXPECT_EQ(reuse.dx.default_value(), VectorXd::Zero(p.rows()));

    // With derivatives the values are the same as without, for points inside the limits.
    VectorXd x, y;
    derivative_map dx, dy;
    mm = m;
    model_project(x, y, dx, dy, p, mm, ps.rotation, ps.translation, false, {});
    EXPECT_EQ(x, all.x);
    EXPECT_EQ(y, all.y);
}

TEST(ProjectionDerivatives, PinholeImageVectorDerivatives) {
    camera_model m = make_sensor(sensors[0]);
    m[O_th] = m[A_th];
    m[O_ph] = m[A_ph];
    const world_points p = board();
    std::mt19937 rng(9);
    const pose ps = random_pose(m, rng);
    projected got = project(m, p, ps, {});
    const Vector3d C(m[C_0], m[C_1], m[C_2]);
    const Vector3d A = unit_from_angles(m[A_th], m[A_ph]);
    const Eigen::Matrix3d R = rodrigues(ps.rotation);
    for (int i = 0; i < p.rows(); ++i) {
        const Vector3d d = R * p.row(i).transpose() + ps.translation - C;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.dx[5 + j][i], d[j] / d.dot(A), 1e-12);
    }
}

// Buffers are reused between calls of a thread: a result must not depend on what the thread projected
// before, in one map reused call after call, nor on the size of the call (large calls take their own).
TEST(ProjectionDerivatives, IndependentOfEarlierCallsAndCallSize) {
    const world_points p = board();
    std::mt19937 rng(31);
    const camera_model fish = make_sensor(sensors[3]);
    const camera_model pin = make_sensor(sensors[0]);
    const pose ps_fish = random_pose(fish, rng), ps_pin = random_pose(pin, rng);
    const projected first = project(fish, p, ps_fish, all_keys());

    projected reused;
    camera_model m = pin;
    model_project(reused.x, reused.y, reused.dx, reused.dy, p.topRows(7), m, ps_pin.rotation, ps_pin.translation, true,
                  {{3, 0}, {13, 0}, {17, 0}, {19, 0}});
    m = fish;
    model_project(reused.x, reused.y, reused.dx, reused.dy, p, m, ps_fish.rotation, ps_fish.translation, true,
                  all_keys());
    EXPECT_EQ(reused.x, first.x);
    EXPECT_EQ(reused.y, first.y);
    EXPECT_EQ(reused.dx.keys(), first.dx.keys());
    EXPECT_EQ(reused.dy.keys(), first.dy.keys());
    for (const auto& [key, v] : first.dx) EXPECT_EQ(reused.dx.at(key), v) << "dx key " << key;
    for (const auto& [key, v] : first.dy) EXPECT_EQ(reused.dy.at(key), v) << "dy key " << key;

    // The board repeated past the size the thread's buffers are kept for.
    const Eigen::Index copies = 80;
    world_points big(p.rows() * copies, 3);
    for (Eigen::Index c = 0; c < copies; ++c) big.middleRows(c * p.rows(), p.rows()) = p;
    const projected large = project(fish, big, ps_fish, all_keys());
    ASSERT_EQ(large.dx.keys(), first.dx.keys());
    for (Eigen::Index c = 0; c < copies; c += copies - 1) {
        EXPECT_EQ(VectorXd(large.x.segment(c * p.rows(), p.rows())), first.x);
        for (const auto& [key, v] : first.dx)
            EXPECT_EQ(VectorXd(large.dx.at(key).segment(c * p.rows(), p.rows())), v) << "copy " << c << " key " << key;
        for (const auto& [key, v] : first.dy)
            EXPECT_EQ(VectorXd(large.dy.at(key).segment(c * p.rows(), p.rows())), v) << "copy " << c << " key " << key;
    }
}
