// Turning a model about its picture axes, against Eigen's angle-axis rotations.
#include "picture_axis_rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qvs;
using namespace qvs::lut;

// One degree in radians, since the tests give angles in degrees.
const double deg = std::acos(-1.0) / 180.0;

// A tilted camera with a lens axis a little off its camera axis.
camera_model tilted_camera() {
    // A camera turned 0.3 rad about z after -0.2 rad about y. Its camera axis a is R applied to
    // unit z.
    const Eigen::Matrix3d R =
        (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()))
            .toRotationMatrix();
    const Eigen::Vector3d a = R * Eigen::Vector3d::UnitZ();
    // H and V use the same form as pinhole_text: f = 1000 times a picture axis, plus the centre
    // (1920, 1080) times a.
    const Eigen::Vector3d h = 1000.0 * (R * Eigen::Vector3d::UnitX()) + 1920.0 * a;
    const Eigen::Vector3d v = 1000.0 * (R * Eigen::Vector3d::UnitY()) + 1080.0 * a;
    // The lens axis O is a tilted a little off its camera axis and renormalised, so a test can
    // tell it apart from the camera axis.
    const Eigen::Vector3d o = (a + Eigen::Vector3d(0.01, -0.02, 0.0)).normalized();
    camera_model m;
    m[C_0] = 10;
    m[C_1] = -20;
    m[C_2] = 5;
    angles_from_unit(m[A_th], m[A_ph], a);
    m[H_0] = h.x();
    m[H_1] = h.y();
    m[H_2] = h.z();
    m[V_0] = v.x();
    m[V_1] = v.y();
    m[V_2] = v.z();
    angles_from_unit(m[O_th], m[O_ph], o);
    m[rho_0] = 0.01;
    m[rho_1] = -0.002;
    m[rho_2] = 0.0003;
    // LAMBDA is L squared, 0.7 * 0.7 = 0.49, matching what pinhole_text writes.
    m[L] = 0.7;
    m[LAMBDA] = 0.49;
    return m;
}

// Reads three parameters in a row from p0 onward. This relies on the enum listing _0, _1 and _2
// next to each other.
Eigen::Vector3d vec(const camera_model& m, parameter_name p0) {
    return {m.at(p0), m.at(static_cast<parameter_name>(p0 + 1)), m.at(static_cast<parameter_name>(p0 + 2))};
}
// The angle pair of an axis is th followed by ph in the enum.
Eigen::Vector3d axis(const camera_model& m, parameter_name th) {
    return unit_from_angles(m.at(th), m.at(static_cast<parameter_name>(th + 1)));
}

void expect_near(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double tol = 1e-12) {
    // The tolerance is relative to b's norm, and to at least 1. H and V have norms near 2000,
    // while unit axes have norm 1.
    EXPECT_LT((a - b).norm(), tol * std::max(1.0, b.norm())) << a.transpose() << " vs " << b.transpose();
}

TEST(ModelRotation, ZeroAngleReexpressesTheAnglesOnly) {
    camera_model m = tilted_camera();
    // 4.0 rad is past pi. A zero yaw must bring A_ph back to 4 - 2pi and leave every other
    // parameter bit for bit.
    m[A_ph] = 4.0;
    const camera_model r = rotate_model_yaw(m, 0.0);
    EXPECT_NEAR(r.at(A_ph), 4.0 - 2 * std::acos(-1.0), 1e-12);
    EXPECT_NEAR(r.at(A_th), m.at(A_th), 1e-12);
    for (parameter_name p : {C_0, C_1, C_2, H_0, H_1, H_2, V_0, V_1, V_2, rho_0, rho_1, rho_2, L, LAMBDA})
        EXPECT_EQ(r.at(p), m.at(p)) << parameter_names[p];
}

TEST(ModelRotation, EachAxisTurnsLikeAngleAxis) {
    const camera_model m = tilted_camera();
    const Eigen::Vector3d a = axis(m, A_th), h = vec(m, H_0), v = vec(m, V_0), o = axis(m, O_th);
    // Removing the part along a from H and V gives the pitch axis kh and the yaw axis kv, both
    // perpendicular to the camera axis.
    const Eigen::Vector3d kh = (h - a.dot(h) * a).normalized(), kv = (v - a.dot(v) * a).normalized();
    const double angle = 7.5 * deg;
    struct turn_case {
        camera_model (*op)(const camera_model&, double);
        Eigen::Vector3d k;
    };
    // Pitch turns about kh, yaw about kv and roll about a. Each must move A, H, V and O as Eigen's
    // rotation does, and leave C, rho_1 and L as they were.
    for (const turn_case& t :
         {turn_case{rotate_model_pitch, kh}, turn_case{rotate_model_yaw, kv}, turn_case{rotate_model_roll, a}}) {
        const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, t.k).toRotationMatrix();
        const camera_model r = t.op(m, angle);
        expect_near(vec(r, C_0), vec(m, C_0));
        expect_near(axis(r, A_th), R * a);
        expect_near(vec(r, H_0), R * h);
        expect_near(vec(r, V_0), R * v);
        expect_near(axis(r, O_th), R * o);
        EXPECT_EQ(r.at(rho_1), m.at(rho_1));
        EXPECT_EQ(r.at(L), m.at(L));
    }
    // Roll keeps the camera axis, pitch keeps H in the plane of its axis and the turned A.
    const camera_model rolled = rotate_model_roll(m, angle);
    EXPECT_NEAR(rolled.at(A_th), m.at(A_th), 1e-15);
    EXPECT_NEAR(rolled.at(A_ph), m.at(A_ph), 1e-15);
    const camera_model pitched = rotate_model_pitch(m, angle);
    Eigen::Matrix3d plane;
    plane << vec(pitched, H_0).normalized(), kh, axis(pitched, A_th);
    // A zero determinant means the three vectors lie in one plane.
    EXPECT_NEAR(plane.determinant(), 0.0, 1e-12);
}

TEST(ModelRotation, YawThereAndBack) {
    const camera_model m = tilted_camera();
    // A yaw of +90 then -90 degrees must return every parameter to within 1e-9, relative to its
    // size.
    const camera_model back = rotate_model_yaw(rotate_model_yaw(m, 90 * deg), -90 * deg);
    for (const auto& [p, value] : m) EXPECT_NEAR(back.at(p), value, 1e-9 * std::max(1.0, std::abs(value)));
}

}  // namespace
