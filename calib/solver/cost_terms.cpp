/*
 * Makes the bundle adjustment's priors and ties as pairs of closures. Each pair captures its
 * camera indices, parameter names, target and sigma by value, so a term outlives the arguments it
 * was built from. The value closure reads the current rig, or one pose, and returns a residual in
 * sigma units. The derivative closure is asked per camera and parameter, and answers 0 for
 * anything the term does not read. The anonymous helpers serve the V and H variants alike, which
 * are chosen by the first of three consecutive parameter names.
 */
#include "cost_terms.h"

#include <cmath>

namespace qvs {
namespace calib {

namespace {

Eigen::Vector3d axis_of(camera_model& m) { return unit_from_angles(m[A_th], m[A_ph]); }
Eigen::Vector3d optical_axis_of(camera_model& m) { return unit_from_angles(m[O_th], m[O_ph]); }
Eigen::Vector3d vector_of(camera_model& m, parameter_name first) {
    return Eigen::Vector3d(m[first], m[static_cast<parameter_name>(first + 1)],
                           m[static_cast<parameter_name>(first + 2)]);
}

// d(A . X) by A_th, A_ph or X_k (X starts at `first`); 0 for anything else.
double axis_dot_partial(camera_model& m, parameter_name first, parameter_name p) {
    double th = m[A_th], ph = m[A_ph];
    Eigen::Vector3d x = vector_of(m, first);
    if (p == A_th) return unit_d_theta(th, ph).dot(x);
    if (p == A_ph) return unit_d_phi(th, ph).dot(x);
    // Relies on the X components being consecutive names from `first`, as vector_of does; the
    // slope by X_k is the axis's k-th component.
    if (p >= first && p <= first + 2) return unit_from_angles(th, ph)[p - first];
    return 0.0;
}

// Ties how far each camera's vector reaches along its own A axis: the value is (A_a·X_a - A_b·X_b)
// / s, so camera a gets the negated slope and camera b the plain one.
cost_term centre_tie(parameter_name first, std::uint64_t a, std::uint64_t b, double s) {
    cost_term t;
    t.value = [first, a, b, s](model_rig& rig) {
        return (axis_of(rig[a]).dot(vector_of(rig[a], first)) - axis_of(rig[b]).dot(vector_of(rig[b], first))) / s;
    };
    t.derivative = [first, a, b, s](model_rig& rig, std::uint64_t c, parameter_name p) {
        if (c == a) return -axis_dot_partial(rig[a], first, p) / s;
        if (c == b) return axis_dot_partial(rig[b], first, p) / s;
        return 0.0;
    };
    return t;
}

// Compares squared lengths scaled by s², which needs no root and has no zero-length case: |X_a| =
// 3 and |X_b| = 4 give (9 - 16) / s².
cost_term norm_tie(parameter_name first, std::uint64_t a, std::uint64_t b, double s) {
    cost_term t;
    t.value = [first, a, b, s](model_rig& rig) {
        return (vector_of(rig[a], first).squaredNorm() - vector_of(rig[b], first).squaredNorm()) / (s * s);
    };
    t.derivative = [first, a, b, s](model_rig& rig, std::uint64_t c, parameter_name p) {
        if (p < first || p > first + 2) return 0.0;
        if (c == a) return -2.0 * rig[a][p] / (s * s);
        if (c == b) return 2.0 * rig[b][p] / (s * s);
        return 0.0;
    };
    return t;
}

cost_term centre_target(parameter_name first, std::uint64_t c, double target, double s) {
    cost_term t;
    t.value = [first, c, target, s](model_rig& rig) {
        return (target - axis_of(rig[c]).dot(vector_of(rig[c], first))) / s;
    };
    t.derivative = [first, c, s](model_rig& rig, std::uint64_t cam, parameter_name p) {
        return cam == c ? axis_dot_partial(rig[c], first, p) / s : 0.0;
    };
    return t;
}

// Uses the plain length: X = (3, 4, 0) has length 5, giving the value (target - 5) / s and the
// slope x_p / (5 s).
cost_term norm_target(parameter_name first, std::uint64_t c, double target, double s) {
    cost_term t;
    t.value = [first, c, target, s](model_rig& rig) { return (target - vector_of(rig[c], first).norm()) / s; };
    t.derivative = [first, c, s](model_rig& rig, std::uint64_t cam, parameter_name p) {
        if (cam != c || p < first || p > first + 2) return 0.0;
        double n = vector_of(rig[c], first).norm();
        // A zero vector has no direction to move along; report no slope rather than 0/0.
        if (n == 0.0) return 0.0;
        return rig[c][p] / (n * s);
    };
    return t;
}

}  // namespace

cost_term make_parameter_target_term(parameter_name p, std::uint64_t c, double target, double s) {
    cost_term t;
    // Target 2, parameter 1.5 and s 0.5 give the value 1, and the derivative 2 only for that
    // camera and parameter.
    t.value = [p, c, target, s](model_rig& rig) { return (target - rig[c][p]) / s; };
    t.derivative = [p, c, s](model_rig&, std::uint64_t cam, parameter_name q) {
        return cam == c && q == p ? 1.0 / s : 0.0;
    };
    return t;
}

cost_term make_parameter_difference_term(parameter_name pa, std::uint64_t ca, parameter_name pb, std::uint64_t cb,
                                         double s) {
    cost_term t;
    // The first parameter is read with a plus sign, so it gets -1/s and the second gets +1/s.
    t.value = [pa, ca, pb, cb, s](model_rig& rig) { return (rig[ca][pa] - rig[cb][pb]) / s; };
    t.derivative = [pa, ca, pb, cb, s](model_rig&, std::uint64_t cam, parameter_name q) {
        if (cam == ca && q == pa) return -1.0 / s;
        if (cam == cb && q == pb) return 1.0 / s;
        return 0.0;
    };
    return t;
}

cost_term make_axis_alignment_term(std::uint64_t c, double s) {
    cost_term t;
    // Zero when the optical and A axes coincide and 2/s when they are opposite; 10 degrees apart
    // gives (1 - cos 10°) / s ≈ 0.0152 / s. Each case below differentiates one axis and dots it
    // with the other, unchanged.
    t.value = [c, s](model_rig& rig) { return (1.0 - optical_axis_of(rig[c]).dot(axis_of(rig[c]))) / s; };
    t.derivative = [c, s](model_rig& rig, std::uint64_t cam, parameter_name p) {
        if (cam != c) return 0.0;
        camera_model& m = rig[c];
        double ath = m[A_th], aph = m[A_ph], oth = m[O_th], oph = m[O_ph];
        switch (p) {
            case A_th: return unit_from_angles(oth, oph).dot(unit_d_theta(ath, aph)) / s;
            case A_ph: return unit_from_angles(oth, oph).dot(unit_d_phi(ath, aph)) / s;
            case O_th: return unit_d_theta(oth, oph).dot(unit_from_angles(ath, aph)) / s;
            case O_ph: return unit_d_phi(oth, oph).dot(unit_from_angles(ath, aph)) / s;
            default: return 0.0;
        }
    };
    return t;
}

cost_term make_centre_v_tie_term(std::uint64_t a, std::uint64_t b, double s) { return centre_tie(V_0, a, b, s); }
cost_term make_centre_h_tie_term(std::uint64_t a, std::uint64_t b, double s) { return centre_tie(H_0, a, b, s); }
cost_term make_v_norm_tie_term(std::uint64_t a, std::uint64_t b, double s) { return norm_tie(V_0, a, b, s); }
cost_term make_h_norm_tie_term(std::uint64_t a, std::uint64_t b, double s) { return norm_tie(H_0, a, b, s); }
cost_term make_centre_v_target_term(std::uint64_t c, double target, double s) {
    return centre_target(V_0, c, target, s);
}
cost_term make_centre_h_target_term(std::uint64_t c, double target, double s) {
    return centre_target(H_0, c, target, s);
}
cost_term make_v_norm_target_term(std::uint64_t c, double target, double s) { return norm_target(V_0, c, target, s); }
cost_term make_h_norm_target_term(std::uint64_t c, double target, double s) { return norm_target(H_0, c, target, s); }

pose_cost_term make_pose_sphere_term(double radius, double s) {
    pose_cost_term t;
    t.value = [radius, s](const ModelPose& pose) {
        double t2 = pose[3] * pose[3] + pose[4] * pose[4] + pose[5] * pose[5];
        // Keeps the translation's length at the radius through squares: radius 1 and t = (0.6, 0,
        // 0.8) give 0. Any rotation id answers 0.
        return (radius * radius - t2) / (s * s);
    };
    t.derivative = [s](const ModelPose& pose, int id) {
        if (id < POSE_TX || id > POSE_TZ) return 0.0;
        // id - POSE_RX picks the pose slot, so this needs the pose ids in the pose's own order,
        // with translation at slots 3 to 5, which is where the value reads it.
        return 2.0 * pose[id - POSE_RX] / (s * s);
    };
    return t;
}

pose_cost_term make_pose_sphere_term_about(const Eigen::Vector3d& centre, double radius, double s) {
    pose_cost_term t;
    t.value = [centre, radius, s](const ModelPose& pose) {
        const Eigen::Vector3d d(pose[3] - centre.x(), pose[4] - centre.y(), pose[5] - centre.z());
        return (radius * radius - d.squaredNorm()) / (s * s);
    };
    t.derivative = [centre, s](const ModelPose& pose, int id) {
        if (id < POSE_TX || id > POSE_TZ) return 0.0;
        // The translation slot minus the matching centre component; id - POSE_TX gives x, y or z.
        return 2.0 * (pose[id - POSE_RX] - centre[id - POSE_TX]) / (s * s);
    };
    return t;
}

}  // namespace calib
}  // namespace qvs
