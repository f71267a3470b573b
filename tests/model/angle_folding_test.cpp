// Folding a model's angles into their ranges names the same directions: every projection stays where it
// was, around both poles and the seam of the azimuth, and for azimuths a solve walked a million radians.
#include "camera_model.h"
#include "model_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qvs;
using Eigen::Vector3d;

namespace {

bool in_range(double theta, double phi) { return theta >= 0.0 && theta <= pi && phi > -pi && phi <= pi; }

// A fisheye sensor whose axis and lens axis are given by angles exactly as written (in range or not): the
// picture vectors are built around the direction those angles name.
camera_model sensor_at(double a_th, double a_ph, double o_th, double o_ph) {
    const Vector3d a = unit_from_angles(a_th, a_ph);
    const Vector3d across = std::fabs(a.z()) < 0.9 ? Vector3d::UnitZ() : Vector3d::UnitX();
    const Vector3d h = a.cross(across).normalized(), v = a.cross(h);
    const Vector3d H = 400.0 * h + 643.5 * a, V = 400.0 * v + 477.5 * a;
    camera_model m;
    m[C_0] = 12.0;
    m[C_1] = -3.0;
    m[C_2] = 40.0;
    m[A_th] = a_th;
    m[A_ph] = a_ph;
    for (int k = 0; k < 3; ++k) {
        m[parameter_name(H_0 + k)] = H[k];
        m[parameter_name(V_0 + k)] = V[k];
    }
    m[O_th] = o_th;
    m[O_ph] = o_ph;
    m[rho_0] = 0.004;
    m[rho_1] = -0.002;
    m[rho_2] = 1e-4;
    m[L] = -0.45;
    return m;
}

// Points up to 95 degrees off the sensor's axis, at 1 m.
world_points field_points(camera_model m) {
    const Vector3d c(m[C_0], m[C_1], m[C_2]), a = unit_from_angles(m[A_th], m[A_ph]);
    const Vector3d across = std::fabs(a.z()) < 0.9 ? Vector3d::UnitZ() : Vector3d::UnitX();
    const Vector3d u = a.cross(across).normalized(), w = a.cross(u);
    world_points p(48, 3);
    for (int i = 0; i < 48; ++i) {
        const double field = (i % 6) * 19.0 * pi / 180.0, around = (i / 6) * pi / 4.0 + 0.1;
        const Vector3d d = std::cos(field) * a + std::sin(field) * (std::cos(around) * u + std::sin(around) * w);
        p.row(i) = (c + 1000.0 * d).transpose();
    }
    return p;
}

void project(camera_model m, const world_points& p, Eigen::VectorXd& x, Eigen::VectorXd& y) {
    derivative_map dx, dy;
    const bool values_only = false;
    model_project(x, y, dx, dy, p, m, Vector3d::Zero(), Vector3d::Zero(), values_only, {});
}

}  // namespace

TEST(AngleFolding, EveryProjectionStaysAroundThePolesAndTheSeam) {
    // Polar angles at, inside and beyond both poles (and a turn away); azimuths at and across the seam,
    // and the sizes a solve left in calibration texts.
    const double thetas[] = {0.0,       1e-9,      -1e-9,         -0.004,     0.004,       pi,
                             pi - 1e-9, pi + 1e-9, pi - 0.004,    pi + 0.004, -pi + 0.004, 2.0 * pi - 0.004,
                             1.3,       -1.3,      3.0 * pi + 0.2};
    const double phis[] = {0.0, pi,   -pi,      pi + 1e-9, -pi - 1e-9, pi - 1e-12,
                           4.0, -4.0, 2.0 * pi, 645.67,    -3.1507,    -1319078.72};
    for (double th : thetas)
        for (double ph : phis) {
            // The lens axis a little off the axis, by angles near the same pole or seam.
            const camera_model raw = sensor_at(th, ph, th + 0.003, ph - 0.002);
            const world_points p = field_points(raw);
            camera_model folded = raw;
            fold_model_angles(folded);
            EXPECT_TRUE(in_range(folded[A_th], folded[A_ph])) << th << " " << ph;
            EXPECT_TRUE(in_range(folded[O_th], folded[O_ph])) << th << " " << ph;
            EXPECT_LT((unit_from_angles(folded[A_th], folded[A_ph]) - unit_from_angles(th, ph)).norm(), 1e-14);
            Eigen::VectorXd x0, y0, x1, y1;
            project(raw, p, x0, y0);
            project(folded, p, x1, y1);
            ASSERT_EQ(x0.size(), 48);
            EXPECT_LT((x1 - x0).cwiseAbs().maxCoeff(), 1e-9) << th << " " << ph;
            EXPECT_LT((y1 - y0).cwiseAbs().maxCoeff(), 1e-9) << th << " " << ph;
            // Folding twice changes nothing more.
            camera_model again = folded;
            fold_model_angles(again);
            EXPECT_EQ(again, folded);
        }
}

TEST(AngleFolding, ValuesWorkedByHand) {
    struct fold_case {
        double theta, phi, want_theta, want_phi;
    };
    const fold_case cases[] = {
        {1.0, 2.0, 1.0, 2.0},               // in range: bit for bit
        {pi, pi, pi, pi},                   // both ends that belong to the ranges
        {1.0, -pi, 1.0, pi},                // the azimuth's excluded end
        {-0.5, 4.0, 0.5, 4.0 - pi},         // below the pole: half a turn
        {pi + 0.1, 0.0, pi - 0.1, pi},      // beyond the other pole
        {0.3, 7.0, 0.3, 7.0 - 2.0 * pi},    // a whole turn
        {-0.0, 0.25, 0.0, 0.25},            // -0 is +0
        {2.0 * pi + 0.3, -0.2, 0.3, -0.2},  // a polar angle a turn away
    };
    for (const fold_case& c : cases) {
        double th = c.theta, ph = c.phi;
        fold_angles(th, ph);
        EXPECT_NEAR(th, c.want_theta, 1e-15) << c.theta << " " << c.phi;
        EXPECT_NEAR(ph, c.want_phi, 4e-15) << c.theta << " " << c.phi;
        EXPECT_FALSE(std::signbit(th));
    }
    // In-range values come back unchanged to the bit, and a value that is not finite stays.
    double th = 2.0, ph = -3.0;
    fold_angles(th, ph);
    EXPECT_EQ(th, 2.0);
    EXPECT_EQ(ph, -3.0);
    th = std::nan("");
    ph = 9.0;
    fold_angles(th, ph);
    EXPECT_TRUE(std::isnan(th));
    EXPECT_EQ(ph, 9.0);
    // A million radians keeps its direction to the last digits: k x 2 pi in doubles would lose 5e-11.
    th = 0.7;
    ph = -1319078.72;
    fold_angles(th, ph);
    EXPECT_LT((unit_from_angles(th, ph) - unit_from_angles(0.7, -1319078.72)).norm(), 1e-15);
    th = 0.7;
    ph = 1e300;
    fold_angles(th, ph);
    EXPECT_TRUE(ph > -pi && ph <= pi);
    EXPECT_LT((unit_from_angles(th, ph) - unit_from_angles(0.7, 1e300)).norm(), 1e-15);
    // The unit vector's own angles use the same ranges: atan2 gives -pi for a y of -0.
    angles_from_unit(th, ph, Vector3d(-1.0, -0.0, 0.0));
    EXPECT_EQ(ph, pi);
}

TEST(AngleFolding, ModelKeysAreAddedOnlyWhenTheFoldNeedsThem) {
    camera_model none;
    none[H_0] = 1.0;
    fold_model_angles(none);
    EXPECT_EQ(none.size(), 1u);
    // A polar angle below 0 with no azimuth: the azimuth that reads 0 turns half a turn.
    camera_model half;
    half[O_th] = -0.2;
    fold_model_angles(half);
    EXPECT_EQ(half.size(), 2u);
    EXPECT_DOUBLE_EQ(half[O_th], 0.2);
    EXPECT_DOUBLE_EQ(half[O_ph], pi);
    EXPECT_EQ(half.count(A_th), 0u);
}
