#pragma once
// Synthetic sensors for the camera-model tests: a CAHVOR model built from a focal length,
// a principal point, the axis angles, an offset of the distortion axis, the radial terms and L.

#include "camera_model.h"

#include <cmath>

namespace qvs::testing {

struct sensor_spec {
    const char* name;
    double lin;
    double rho0, rho1, rho2;
};

inline camera_model make_sensor(const sensor_spec& s, double focal = 400.0, double cx = 640.0, double cy = 480.0) {
    camera_model m;
    m[C_0] = 10.0;
    m[C_1] = -20.0;
    m[C_2] = 5.0;
    const double a_th = 1.3, a_ph = 0.4;
    m[A_th] = a_th;
    m[A_ph] = a_ph;
    const Eigen::Vector3d a = unit_from_angles(a_th, a_ph);
    const Eigen::Vector3d h = unit_d_phi(a_th, a_ph).normalized();
    const Eigen::Vector3d v = a.cross(h);
    const Eigen::Vector3d H = focal * h + cx * a;
    const Eigen::Vector3d V = focal * v + cy * a;
    for (int j = 0; j < 3; ++j) {
        m[parameter_name(H_0 + j)] = H[j];
        m[parameter_name(V_0 + j)] = V[j];
    }
    m[O_th] = a_th + 0.02;
    m[O_ph] = a_ph - 0.03;
    m[rho_0] = s.rho0;
    m[rho_1] = s.rho1;
    m[rho_2] = s.rho2;
    m[L] = s.lin;
    m[LAMBDA] = s.lin >= 0 ? s.lin * s.lin : -s.lin * s.lin / 2.0;
    return m;
}

// World points at `distance` from the centre, `angle` from the distortion axis O, spread around it.
inline world_points ring_points(const camera_model& m, double angle, int count, double distance) {
    const Eigen::Vector3d c(m.at(C_0), m.at(C_1), m.at(C_2));
    const Eigen::Vector3d o = unit_from_angles(m.at(O_th), m.at(O_ph));
    const Eigen::Vector3d u = unit_d_theta(m.at(O_th), m.at(O_ph)).normalized();
    const Eigen::Vector3d w = o.cross(u);
    world_points p(count, 3);
    for (int i = 0; i < count; ++i) {
        const double az = 2.0 * std::acos(-1.0) * i / count;
        const Eigen::Vector3d dir = std::cos(angle) * o + std::sin(angle) * (std::cos(az) * u + std::sin(az) * w);
        p.row(i) = (c + distance * dir).transpose();
    }
    return p;
}

}  // namespace qvs::testing
