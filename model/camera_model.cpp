#include "camera_model.h"

#include <algorithm>
#include <cmath>

namespace qvs {

const double pi = std::acos(-1.0);

const std::array<std::string, parameter_count> parameter_names = {
    "C_0", "C_1", "C_2",  "A_th", "A_ph",  "H_0",   "H_1",   "H_2", "V_0",
    "V_1", "V_2", "O_th", "O_ph", "rho_0", "rho_1", "rho_2", "L",   "LAMBDA",
};

Eigen::Vector3d unit_from_angles(double theta, double phi) {
    const double st = std::sin(theta);
    return {st * std::cos(phi), st * std::sin(phi), std::cos(theta)};
}

Eigen::Vector3d unit_d_theta(double theta, double phi) {
    const double ct = std::cos(theta);
    return {ct * std::cos(phi), ct * std::sin(phi), -std::sin(theta)};
}

Eigen::Vector3d unit_d_phi(double theta, double phi) {
    const double st = std::sin(theta);
    return {-st * std::sin(phi), st * std::cos(phi), 0.0};
}

double angles_from_unit(double& theta, double& phi, const Eigen::Vector3d& v) {
    phi = std::atan2(v.y(), v.x());
    // atan2 gives -pi for a y of -0: the same azimuth as +pi, kept to one end of the range.
    if (phi == -pi) phi = pi;
    theta = std::atan2(std::sqrt(v.x() * v.x() + v.y() * v.y()), v.z());
    return theta;
}

namespace {

// x - k 2 pi in (-pi, pi]; an x already there is returned unchanged. The angle is taken back from its
// sine and cosine, whose argument reduction is exact: x - k 2 pi in doubles would lose the digits of an
// azimuth a solve walked a million radians, as the product k 2 pi needs more than one double holds.
double wrap_angle(double x) {
    if (x > -pi && x <= pi) return x;
    const double r = std::atan2(std::sin(x), std::cos(x));
    return r == -pi ? pi : r;
}

double value_or_zero(const camera_model& m, parameter_name p) {
    const auto it = m.find(p);
    return it == m.end() ? 0.0 : it->second;
}

void fold_pair(camera_model& m, parameter_name th, parameter_name ph) {
    double t = value_or_zero(m, th), p = value_or_zero(m, ph);
    fold_angles(t, p);
    const auto store = [&m](parameter_name key, double v) {
        const auto it = m.find(key);
        if (it != m.end())
            it->second = v;
        else if (v != 0.0)
            m[key] = v;
    };
    store(th, t);
    store(ph, p);
}

}  // namespace

void fold_angles(double& theta, double& phi) {
    if (!std::isfinite(theta) || !std::isfinite(phi)) return;
    double t = wrap_angle(theta), p = wrap_angle(phi);
    if (t < 0.0) {
        // (-t, p) and (t, p + pi) name the same direction.
        t = -t;
        p = wrap_angle(p + pi);
    }
    theta = t + 0.0;  // -0 becomes +0
    phi = p;
}

void fold_model_angles(camera_model& model) {
    fold_pair(model, A_th, A_ph);
    fold_pair(model, O_th, O_ph);
}

Eigen::Matrix3d skew_matrix(const Eigen::Vector3d& v) {
    Eigen::Matrix3d k;
    k << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return k;
}

Eigen::Matrix3d rodrigues(const Eigen::Vector3d& v) {
    const double a = v.norm();
    double s = 1.0;
    double c = 0.5;
    if (a > 1e-8) {
        s = std::sin(a) / a;
        c = (1.0 - std::cos(a)) / (a * a);
    }
    const Eigen::Matrix3d k = skew_matrix(v);
    return Eigen::Matrix3d::Identity() + s * k + c * (k * k);
}

std::vector<Eigen::Matrix3d> rodrigues_derivatives(const Eigen::Vector3d& v, const Eigen::Matrix3d& R) {
    std::vector<Eigen::Matrix3d> out(3);
    const double q = v.squaredNorm();
    if (q < 1e-8) {
        for (int k = 0; k < 3; ++k) out[k] = skew_matrix(Eigen::Vector3d::Unit(k));
        return out;
    }
    const Eigen::Matrix3d i_minus_r = Eigen::Matrix3d::Identity() - R;
    const Eigen::Matrix3d kv = skew_matrix(v);
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d w = v.cross(i_minus_r.col(k));
        out[k] = ((v[k] * kv + skew_matrix(w)) / q) * R;
    }
    return out;
}

Eigen::Vector3d rotation_to_vector(const Eigen::Matrix3d& R) {
    // Rounding can push the trace of a true rotation just past 3 or below -1.
    const double cos_alpha = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) * 0.5, -1.0, 1.0);
    const double alpha = std::acos(cos_alpha);
    const Eigen::Vector3d anti(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    // Near a half turn sin(alpha) vanishes and the antisymmetric part is mostly rounding noise (a half
    // turn built in doubles lands about 2e-8 short of pi), so read the axis from the symmetric part
    // B = cos(alpha) I + (1 - cos(alpha)) n n^T instead. The largest diagonal entry gives a component
    // safely away from zero; the others take their signs relative to it. acos loses half the digits
    // next to -1, so the angle is taken again from its sine, which the antisymmetric part holds.
    if (std::abs(alpha - pi) < 1e-4) {
        const double half_turn_alpha = std::atan2(0.5 * anti.norm(), cos_alpha);
        int k = 0;
        R.diagonal().maxCoeff(&k);
        const double one_minus_cos = 1.0 - cos_alpha;
        Eigen::Vector3d n;
        for (int i = 0; i < 3; ++i) {
            const double mag = std::sqrt(std::max(0.0, (R(i, i) - cos_alpha) / one_minus_cos));
            if (i == k) {
                n[i] = mag;
            } else {
                const double off = R(i, k) + R(k, i);
                n[i] = off > 0.0 ? mag : (off < 0.0 ? -mag : 0.0);
            }
        }
        const double s = anti[k] >= 0.0 ? 1.0 : -1.0;
        return half_turn_alpha * s * n;
    }
    const double f = alpha > 1e-8 ? alpha / (2.0 * std::sin(alpha)) : 0.5;
    return f * anti;
}

world_points cross_columns(const world_points& P, const world_points& Q) {
    const Eigen::Index n = P.rows();
    world_points out(n, 3);
    const auto p0 = P.col(0).array(), p1 = P.col(1).array(), p2 = P.col(2).array();
    const auto q0 = Q.col(0).head(n).array(), q1 = Q.col(1).head(n).array(), q2 = Q.col(2).head(n).array();
    out.col(0).array() = p1 * q2 - p2 * q1;
    out.col(1).array() = p2 * q0 - p0 * q2;
    out.col(2).array() = p0 * q1 - p1 * q0;
    return out;
}

Eigen::Vector3d model_centre(const camera_model& model) {
    const double c2 = model.at(C_2);
    const double c1 = model.at(C_1);
    const double c0 = model.at(C_0);
    return {c0, c1, c2};
}

}  // namespace qvs
