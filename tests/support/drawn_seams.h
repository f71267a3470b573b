// Seams drawn through a known rig for the joint tuning's solve, without rendering: sensors 40 mm
// out from the middle along their axes, a quarter turn apart around the vertical, each turned by
// a known mounting error, seeing scene points at known places. Each match is made as the tables
// make it: the point where the sensor's ray, turned back by its mounting error, hits the sphere of
// the stitching distance, so the parallax between the sensors is exact.
#pragma once

#include "joint_fine_tuning.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace drawn_seams {

constexpr double deg = 3.141592653589793 / 180;

// The rotation of a rotation vector (radians).
inline Eigen::Matrix3d turn_matrix(const Eigen::Vector3d& omega) {
    const double a = omega.norm();
    if (a == 0) return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(a, omega / a).toRotationMatrix();
}

struct drawn_rig {
    std::vector<Eigen::Vector3d> centres;
    std::vector<Eigen::Vector3d> error_deg;  // yaw, pitch, roll of each position's mounting error
    double stitch_mm = 4000;
};

// One sensor a position, with these mounting errors.
inline drawn_rig quarter_turn_rig(const std::vector<Eigen::Vector3d>& error_deg) {
    drawn_rig rig;
    for (size_t p = 0; p < error_deg.size(); ++p) {
        const double lon = 90.0 * double(p) * deg;
        rig.centres.push_back(40 * Eigen::Vector3d(std::sin(lon), 0, -std::cos(lon)));
        rig.error_deg.push_back(error_deg[p]);
    }
    return rig;
}

// A box of walls, floor and ceiling 1.4 to 2.9 m away, the rig off its middle: the distance in
// millimetres along unit direction d.
inline double room_depth(const Eigen::Vector3d& d) {
    const Eigen::Vector3d half(2400, 1400, 2000), middle(500, 200, -400);
    double t = INFINITY;
    for (int k = 0; k < 3; ++k)
        for (double side : {-1.0, 1.0})
            if (d[k] * side > 1e-9) t = std::min(t, (middle[k] + side * half[k]) / d[k]);
    return t;
}

// The sensor, turned about its centre by its error, sees the point along its ray turned back.
inline Eigen::Vector3d canvas_direction(const drawn_rig& rig, int p, const Eigen::Vector3d& point) {
    const Eigen::Vector3d c = rig.centres[size_t(p)];
    const Eigen::Vector3d u = turn_matrix(-rig.error_deg[size_t(p)] * deg) * (point - c).normalized();
    const double t = -c.dot(u) + std::sqrt(std::pow(c.dot(u), 2) - c.squaredNorm() + rig.stitch_mm * rig.stitch_mm);
    return (c + t * u) / rig.stitch_mm;
}

// The seam between positions a and b: `matches` points across a band 10 degrees either side of
// the middle between the sensors' axes (or half_band_deg), up to 60 degrees above and below, at
// the distance depth(d); each match's first direction scattered by noise_deg.
template <class depth_fn>
qvs::seam_data drawn_seam(const drawn_rig& rig, int a, int b, double middle_deg, depth_fn depth, double noise_deg,
                          std::mt19937& rng, double half_band_deg = 10, int matches = 300) {
    qvs::seam_data s;
    s.pos_a = a;
    s.pos_b = b;
    std::uniform_real_distribution<double> lon(-half_band_deg, half_band_deg), lat(-60, 60);
    for (int i = 0; i < matches; ++i) {
        const double l = (middle_deg + lon(rng)) * deg, t = lat(rng) * deg;
        const Eigen::Vector3d d(std::cos(t) * std::sin(l), std::sin(t), -std::cos(t) * std::cos(l));
        const Eigen::Vector3d point = depth(d) * d;
        std::normal_distribution<double> g(0, noise_deg * deg / std::sqrt(2.0));
        const Eigen::Vector3d jitter(g(rng), g(rng), g(rng));
        s.matches.push_back({turn_matrix(jitter) * canvas_direction(rig, a, point), canvas_direction(rig, b, point)});
    }
    return s;
}

}  // namespace drawn_seams
