/*
 * Turns one sensor's model about one of its picture axes, using Rodrigues' rotation formula, and
 * returns a changed copy. The three public functions only choose the axis and hand over to
 * rotate_model. rotate_model reads A, O, H and V, builds a unit axis k, turns them, and writes
 * them back, storing the two axes as angles. C, rho and L are copied unchanged.
 */
#include "picture_axis_rotation.h"

#include <cmath>

namespace qvs::lut {

namespace {

// A missing parameter reads 0, as the projection reads it; the model is never given the key.
double value(const camera_model& m, parameter_name p) {
    const auto it = m.find(p);
    return it == m.end() ? 0.0 : it->second;
}

// Rodrigues' formula for a unit k. Example: v = (1,0,0), k = (0,0,1), c = 0, s = 1 gives k x v =
// (0,1,0).
Eigen::Vector3d turn(const Eigen::Vector3d& v, const Eigen::Vector3d& k, double c, double s) {
    return v * c + k.cross(v) * s + k * k.dot(v) * (1.0 - c);
}

enum class axis_kind { horizontal, vertical, optical };

camera_model rotate_model(const camera_model& model, double angle, axis_kind kind) {
    camera_model out = model;
    const Eigen::Vector3d a = unit_from_angles(value(model, A_th), value(model, A_ph));
    const Eigen::Vector3d o = unit_from_angles(value(model, O_th), value(model, O_ph));
    const Eigen::Vector3d h(value(model, H_0), value(model, H_1), value(model, H_2));
    const Eigen::Vector3d v(value(model, V_0), value(model, V_1), value(model, V_2));

    Eigen::Vector3d k;
    switch (kind) {
        // For a unit A, |A x H| equals the length of H's part across A, so k is the unit
        // picture-plane direction of H.
        case axis_kind::horizontal: k = (h - a.dot(h) * a) / a.cross(h).norm(); break;
        case axis_kind::vertical: k = (v - a.dot(v) * a) / a.cross(v).norm(); break;
        case axis_kind::optical: k = a; break;
    }
    const double c = std::cos(angle), s = std::sin(angle);
    // The camera axis is its own roll axis and does not move.
    const Eigen::Vector3d a2 = kind == axis_kind::optical ? a : turn(a, k, c, s);
    const Eigen::Vector3d h2 = turn(h, k, c, s);
    const Eigen::Vector3d v2 = turn(v, k, c, s);
    const Eigen::Vector3d o2 = turn(o, k, c, s);

    out[H_0] = h2.x();
    out[H_1] = h2.y();
    out[H_2] = h2.z();
    out[V_0] = v2.x();
    out[V_1] = v2.y();
    out[V_2] = v2.z();
    // angles_from_unit writes theta in [0, pi] and phi in (-pi, pi], so the stored angles stay in
    // range.
    angles_from_unit(out[A_th], out[A_ph], a2);
    angles_from_unit(out[O_th], out[O_ph], o2);
    return out;
}

}  // namespace

camera_model rotate_model_pitch(const camera_model& model, double angle) {
    return rotate_model(model, angle, axis_kind::horizontal);
}

camera_model rotate_model_yaw(const camera_model& model, double angle) {
    return rotate_model(model, angle, axis_kind::vertical);
}

camera_model rotate_model_roll(const camera_model& model, double angle) {
    return rotate_model(model, angle, axis_kind::optical);
}

}  // namespace qvs::lut
