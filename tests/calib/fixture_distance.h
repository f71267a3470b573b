// How far a calibrated production rig lies from another (the truth, or another run's), in pixels over
// the fixture points the sensors see and in degrees between sensors. Shared by the production tests
// and the seed probe, so both judge by the one measure.
#pragma once

#include "fixture_scene.h"
#include "rigid_alignment.h"
#include "synthetic_rig.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace prod_fixture {

struct reprojection_distance {
    double rms = 0.0;      // over the points the first sensor sees; 0 where it sees none
    double largest = 0.0;  // the largest single point's distance
    int points = 0;
};

// Pixel distance between the first sensor's projections of fixture points and the second's, the points
// turned by `frame` before the second sees them. Points more than 85 degree off the first sensor's axis
// or outside its picture do not count.
inline reprojection_distance fixture_reprojection(const qvs::camera_model& a_model, const qvs::camera_model& b_model,
                                                  const fixture_scene::fixture_options& o,
                                                  const Eigen::Matrix3d& frame) {
    const Eigen::Matrix3Xd pts = fixture_scene::fixture_sample_points(o, 20000);
    const Eigen::Matrix2Xd a = fixture_scene::project(a_model, pts), b = fixture_scene::project(b_model, frame * pts);
    qvs::camera_model t = a_model;
    const Eigen::Vector3d axis = qvs::unit_from_angles(t[qvs::A_th], t[qvs::A_ph]), c = qvs::model_centre(a_model);
    reprojection_distance out;
    double sum = 0;
    for (Eigen::Index k = 0; k < pts.cols(); ++k) {
        const Eigen::Vector3d d = (pts.col(k) - c).normalized();
        if (d.dot(axis) < std::cos(85.0 * qvs::pi / 180.0)) continue;
        if (!(a(0, k) > 0 && a(0, k) < o.width && a(1, k) > 0 && a(1, k) < o.height)) continue;
        const double d2 = (a.col(k) - b.col(k)).squaredNorm();
        sum += d2;
        out.largest = std::max(out.largest, std::sqrt(d2));
        ++out.points;
    }
    out.rms = out.points > 0 ? std::sqrt(sum / out.points) : 0.0;
    return out;
}

// How far two written rigs lie apart: the largest error of a sensor's rotation against sensor 0's, and
// the largest RMS reprojection of a sensor once the two rigs are turned onto each other as wholes.
inline std::pair<double, double> rig_distance(const std::vector<qvs::camera_model>& from,
                                              const std::vector<qvs::camera_model>& to,
                                              const fixture_scene::fixture_options& o) {
    double degrees = 0.0, pixels = 0.0;
    for (std::size_t k = 1; k < from.size(); ++k)
        degrees = std::max(degrees, synthetic::relative_rotation_error_deg(from, to, 0, k));
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (std::size_t k = 0; k < from.size(); ++k)
        sum += synthetic::camera_frame(to[k]) * synthetic::camera_frame(from[k]).transpose();
    const Eigen::Matrix3d frame = qvs::calib::nearest_rotation(sum);
    for (std::size_t k = 0; k < from.size(); ++k)
        pixels = std::max(pixels, fixture_reprojection(from[k], to[k], o, frame).rms);
    return {degrees, pixels};
}

}  // namespace prod_fixture
