#include "model_projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvs {

namespace {

using Eigen::ArrayXd;
using Eigen::Index;
using Eigen::MatrixX3d;
using Eigen::RowVectorXd;
using Eigen::Vector3d;
using Eigen::VectorXd;

// Everything the projection reads from one sensor's model, gathered once per call.
struct projection_setup {
    Vector3d C, A, H, V, O;
    double rho0, rho1, rho2, lin;
    double theta_bound;   // largest field angle the linearity maps (values only)
    double radius_bound;  // g: where the radial polynomial stops growing (values only)
};

// Smallest positive t where f'(t) = (1 + rho0) + 3 rho1 t^2 + 5 rho2 t^4 vanishes, or 1e12.
double radius_limit(double rho0, double rho1, double rho2) {
    double g = 1e12;
    if (std::abs(rho2) < 1e-12 * std::abs(rho1)) {
        if (std::abs(rho1) > 1e-12) {
            const double u = (1.0 + rho0) / (-3.0 * rho1);
            if (u > 0.0) g = std::sqrt(u);
        }
    } else {
        const double delta = 9.0 * rho1 * rho1 - 20.0 * rho2 * (1.0 + rho0);
        if (delta > 0.0) {
            const double sq = std::sqrt(delta);
            const double u1 = (sq - 3.0 * rho1) / (10.0 * rho2);
            const double u2 = (-3.0 * rho1 - sq) / (10.0 * rho2);
            if (u1 > 0.0) g = std::sqrt(u1);
            if (u2 > 0.0) g = std::min(g, std::sqrt(u2));
        }
    }
    return g;
}

projection_setup read_model(camera_model& m) {
    projection_setup s;
    // Insertion order is irrelevant (the map is ordered); every key C_0..L ends up present.
    s.C = Vector3d(m[C_0], m[C_1], m[C_2]);
    s.A = unit_from_angles(m[A_th], m[A_ph]);
    s.H = Vector3d(m[H_0], m[H_1], m[H_2]);
    s.V = Vector3d(m[V_0], m[V_1], m[V_2]);
    s.O = unit_from_angles(m[O_th], m[O_ph]);
    s.rho0 = m[rho_0];
    s.rho1 = m[rho_1];
    s.rho2 = m[rho_2];
    s.lin = m[L];
    s.theta_bound = pi / (2.0 * std::abs(s.lin));
    s.radius_bound = radius_limit(s.rho0, s.rho1, s.rho2);
    return s;
}

// Generalised radius q of field angle theta: theta (equidistant), tan(L theta)/L or sin(L theta)/L.
inline double generalised_radius(double theta, double lin) {
    if (std::abs(lin) < 1e-8) return theta;
    const double a = lin * theta;
    if (a > 0.0) {
        double sn, cs;
        ::sincos(a, &sn, &cs);
        return sn / (lin * cs);
    }
    return std::sin(a) / lin;  // cos(max(a, 0)) is cos(0) = 1
}

// Axial scale w = r / q; on the O axis both vanish and w takes its limit, the axial distance.
inline double axial_scale(double r, double q, double zeta) { return q == 0.0 ? zeta : r / q; }

// Per-point quantities that the derivatives read.
struct projection_arrays {
    MatrixX3d d, lambda, dp;  // offset, its part perpendicular to O, distorted offset d'
    ArrayXd zeta, r, theta, q, w, s, mu, D, gamma;
};

}  // namespace

Eigen::MatrixX3d cross_with_columns(const Eigen::Vector3d& v, const Eigen::MatrixX3d& M) {
    Eigen::MatrixX3d out(M.rows(), 3);
    const auto m0 = M.col(0).array(), m1 = M.col(1).array(), m2 = M.col(2).array();
    out.col(0).array() = v.y() * m2 - v.z() * m1;
    out.col(1).array() = v.z() * m0 - v.x() * m2;
    out.col(2).array() = v.x() * m1 - v.y() * m0;
    return out;
}

namespace {

// Values only, with the field-angle and radius limits. One pass per point, no temporaries.
void project_values(VectorXd& image_x, VectorXd& image_y, const MatrixX3d& points, const projection_setup& m,
                    const Eigen::Matrix3d& R, const Vector3d& t) {
    const Index n = points.rows();
    image_x.resize(n);
    image_y.resize(n);
    const double* px = points.col(0).data();
    const double* py = points.col(1).data();
    const double* pz = points.col(2).data();
    double* ox = image_x.data();
    double* oy = image_y.data();
    const double tb = m.theta_bound, g = m.radius_bound;
    for (Index i = 0; i < n; ++i) {
        const double p0 = R(0, 0) * px[i] + R(0, 1) * py[i] + R(0, 2) * pz[i] + t[0];
        const double p1 = R(1, 0) * px[i] + R(1, 1) * py[i] + R(1, 2) * pz[i] + t[1];
        const double p2 = R(2, 0) * px[i] + R(2, 1) * py[i] + R(2, 2) * pz[i] + t[2];
        const double d0 = p0 - m.C[0], d1 = p1 - m.C[1], d2 = p2 - m.C[2];
        const double zeta = d0 * m.O[0] + d1 * m.O[1] + d2 * m.O[2];
        const double l0 = d0 - zeta * m.O[0], l1 = d1 - zeta * m.O[1], l2 = d2 - zeta * m.O[2];
        const double r = std::sqrt(l0 * l0 + l1 * l1 + l2 * l2);
        double theta = std::atan2(r, zeta);
        theta = std::min(std::max(theta, -tb), tb);
        double q = generalised_radius(theta, m.lin);
        const double w = axial_scale(r, q, zeta);
        q = std::min(std::max(q, -g), g);
        const double s = q * q;
        const double mu = m.rho0 + m.rho1 * s + m.rho2 * (s * s);
        const double k = 1.0 + mu;
        const double e0 = w * m.O[0] + k * l0, e1 = w * m.O[1] + k * l1, e2 = w * m.O[2] + k * l2;
        const double gamma = 1.0 / (e0 * m.A[0] + e1 * m.A[1] + e2 * m.A[2]);
        ox[i] = (e0 * m.H[0] + e1 * m.H[1] + e2 * m.H[2]) * gamma;
        oy[i] = (e0 * m.V[0] + e1 * m.V[1] + e2 * m.V[2]) * gamma;
    }
}

// Values without limits, keeping every intermediate for the derivatives.
void project_unlimited(VectorXd& image_x, VectorXd& image_y, projection_arrays& a, const MatrixX3d& points,
                       const projection_setup& m, const Eigen::Matrix3d& R, const Vector3d& t) {
    const Index n = points.rows();
    image_x.resize(n);
    image_y.resize(n);
    a.d.resize(n, 3);
    a.lambda.resize(n, 3);
    a.dp.resize(n, 3);
    for (ArrayXd* v : {&a.zeta, &a.r, &a.theta, &a.q, &a.w, &a.s, &a.mu, &a.D, &a.gamma}) v->resize(n);
    for (Index i = 0; i < n; ++i) {
        const Vector3d p = points.row(i).transpose();
        Vector3d d;
        for (int c = 0; c < 3; ++c) d[c] = (R(c, 0) * p[0] + R(c, 1) * p[1] + R(c, 2) * p[2] + t[c]) - m.C[c];
        const double zeta = d[0] * m.O[0] + d[1] * m.O[1] + d[2] * m.O[2];
        const Vector3d l = d - zeta * m.O;
        const double r = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        const double theta = std::atan2(r, zeta);
        const double q = generalised_radius(theta, m.lin);
        const double w = axial_scale(r, q, zeta);
        const double s = q * q;
        const double mu = m.rho0 + m.rho1 * s + m.rho2 * (s * s);
        const Vector3d e = w * m.O + (1.0 + mu) * l;
        const double D = e[0] * m.A[0] + e[1] * m.A[1] + e[2] * m.A[2];
        const double gamma = 1.0 / D;
        image_x[i] = (e[0] * m.H[0] + e[1] * m.H[1] + e[2] * m.H[2]) * gamma;
        image_y[i] = (e[0] * m.V[0] + e[1] * m.V[1] + e[2] * m.V[2]) * gamma;
        a.d.row(i) = d.transpose();
        a.lambda.row(i) = l.transpose();
        a.dp.row(i) = e.transpose();
        a.zeta[i] = zeta;
        a.r[i] = r;
        a.theta[i] = theta;
        a.q[i] = q;
        a.w[i] = w;
        a.s[i] = s;
        a.mu[i] = mu;
        a.D[i] = D;
        a.gamma[i] = gamma;
    }
}

// A derivative node reads an input map; a key the map lacks reads as the map's zero default.
template <typename M>
const auto& read(const M& map, int key) {
    const auto* v = map.find(key);
    return v ? *v : map.default_value();
}

void project_derivatives(derivative_map& d_image_x, derivative_map& d_image_y, const VectorXd& image_x,
                         const VectorXd& image_y, const projection_arrays& a, const MatrixX3d& points,
                         const projection_setup& m, camera_model& model, const Vector3d& rotation,
                         const Eigen::Matrix3d& R, const std::map<int, int>& wanted_keys) {
    const Index n = points.rows();
    const Vector3d& O = m.O;
    const Vector3d& A = m.A;

    // Base maps.
    keyed_default_map<int, Vector3d> dC(Vector3d::Zero());
    for (int j = 0; j < 3; ++j) dC[C_0 + j] = Vector3d::Unit(j);
    keyed_default_map<int, Vector3d> dO(Vector3d::Zero());
    dO[O_th] = unit_d_theta(model[O_th], model[O_ph]);
    dO[O_ph] = unit_d_phi(model[O_th], model[O_ph]);
    const std::vector<Eigen::Matrix3d> dR = rodrigues_derivatives(rotation, R);
    keyed_default_map<int, MatrixX3d> dP(MatrixX3d::Zero(n, 3));
    for (int j = 0; j < 3; ++j) {
        dP[POSE_RX + j].noalias() = points * dR[j].transpose();
        MatrixX3d& tj = dP[POSE_TX + j];
        tj.col(j).setOnes();
    }

    // Tabulated maps, each over the keys its inputs carry.
    auto dd = tabulate_by_key<MatrixX3d>(
        points, [&](int k) -> MatrixX3d { return read(dP, k).rowwise() - read(dC, k).transpose(); },
        union_of_keys(dP, dC), wanted_keys);

    auto dzeta = tabulate_by_key<RowVectorXd>(
        points, [&](int k) -> RowVectorXd { return (read(dd, k) * O + a.d * read(dO, k)).transpose(); },
        union_of_keys(dd, dO), wanted_keys);

    auto dlambda = tabulate_by_key<MatrixX3d>(
        points,
        [&](int k) -> MatrixX3d {
            return read(dd, k) - read(dzeta, k).transpose() * O.transpose() - a.zeta.matrix() * read(dO, k).transpose();
        },
        union_of_keys(dd, dzeta, dO), wanted_keys);

    auto dr = tabulate_by_key<RowVectorXd>(
        points,
        [&](int k) -> RowVectorXd {
            return ((a.lambda.array() * read(dlambda, k).array()).rowwise().sum() / a.r).matrix().transpose();
        },
        map_keys(dlambda), wanted_keys);

    const ArrayXd zr2 = a.zeta * a.zeta + a.r * a.r;
    auto dtheta = tabulate_by_key<RowVectorXd>(
        points,
        [&](int k) -> RowVectorXd {
            return ((a.zeta * read(dr, k).transpose().array() - a.r * read(dzeta, k).transpose().array()) / zr2)
                .matrix()
                .transpose();
        },
        union_of_keys(dr, dzeta), wanted_keys);

    const double lin = m.lin;
    const ArrayXd lt = lin * a.theta;
    const ArrayXd cos_lt = lt.cos();
    auto dq = tabulate_by_key<RowVectorXd>(
        points,
        [&](int k) -> RowVectorXd {
            const auto th = read(dtheta, k).transpose().array();
            if (lin > 0.0) return (th / (cos_lt * cos_lt)).matrix().transpose();
            return (th * cos_lt).matrix().transpose();
        },
        map_keys(dtheta), wanted_keys);
    {
        RowVectorXd& q17 = dq[LAMBDA];
        const ArrayXd& th = a.theta;
        if (std::abs(lin) < 1e-8) {
            q17 = (th * th * th / 3.0).matrix().transpose();
        } else if (lin >= 1e-8) {
            const ArrayXd sl = lt.sin();
            q17 = ((lt - sl * cos_lt) / (2.0 * lin * lin * lin * cos_lt * cos_lt)).matrix().transpose();
        } else {
            const ArrayXd sl = lt.sin();
            q17 = ((sl - lt * cos_lt) / (lin * lin * lin)).matrix().transpose();
        }
    }

    const ArrayXd q2 = a.q * a.q;
    auto dw = tabulate_by_key<RowVectorXd>(
        points,
        [&](int k) -> RowVectorXd {
            return ((a.q * read(dr, k).transpose().array() - a.r * read(dq, k).transpose().array()) / q2)
                .matrix()
                .transpose();
        },
        union_of_keys(dr, dq), wanted_keys);

    auto dmu = tabulate_by_key<RowVectorXd>(
        points,
        [&](int k) -> RowVectorXd {
            const auto dqk = read(dq, k).transpose().array();
            return (m.rho1 * (2.0 * a.q * dqk) + m.rho2 * (a.s * (a.q * (4.0 * dqk)))).matrix().transpose();
        },
        map_keys(dq), wanted_keys);
    dmu[rho_0].array() += 1.0;
    dmu[rho_1] = a.s.matrix().transpose();
    dmu[rho_2] = (a.s * a.s).matrix().transpose();

    const ArrayXd one_mu = 1.0 + a.mu;
    auto ddp = tabulate_by_key<MatrixX3d>(
        points,
        [&](int k) -> MatrixX3d {
            const VectorXd dwk = read(dw, k).transpose();
            const VectorXd dmuk = read(dmu, k).transpose();
            MatrixX3d out = dwk * O.transpose() + a.w.matrix() * read(dO, k).transpose();
            out += (read(dlambda, k).array().colwise() * one_mu).matrix();
            out += (a.lambda.array().colwise() * dmuk.array()).matrix();
            return out;
        },
        union_of_keys(dw, dO, dlambda, dmu), wanted_keys);

    auto dD = tabulate_by_key<RowVectorXd>(
        points, [&](int k) -> RowVectorXd { return (read(ddp, k) * A).transpose(); }, map_keys(ddp), wanted_keys);
    dD[A_th] = (a.dp * unit_d_theta(model[A_th], model[A_ph])).transpose();
    dD[A_ph] = (a.dp * unit_d_phi(model[A_th], model[A_ph])).transpose();

    const std::vector<int> image_keys = union_of_keys(ddp, dD);
    auto image_node = [&](const Vector3d& axis, const VectorXd& value) {
        return [&, axis](int k) -> VectorXd {
            return (a.gamma * ((read(ddp, k) * axis).array() - value.array() * read(dD, k).transpose().array()))
                .matrix();
        };
    };
    auto tab_x = tabulate_by_key<VectorXd>(points, image_node(m.H, image_x), image_keys, wanted_keys);
    auto tab_y = tabulate_by_key<VectorXd>(points, image_node(m.V, image_y), image_keys, wanted_keys);
    d_image_x = std::move(tab_x);
    d_image_y = std::move(tab_y);
    for (int j = 0; j < 3; ++j) {
        d_image_x[H_0 + j] = (a.dp.col(j).array() * a.gamma).matrix();
        d_image_y[V_0 + j] = d_image_x[H_0 + j];
    }
}

}  // namespace

void model_project(Eigen::VectorXd& image_x, Eigen::VectorXd& image_y, derivative_map& d_image_x,
                   derivative_map& d_image_y, const Eigen::MatrixX3d& points, camera_model& cam_model,
                   const Eigen::Vector3d& rotation, const Eigen::Vector3d& translation,
                   const bool& want_derivatives, const std::map<int, int>& wanted_keys) {
    const projection_setup m = read_model(cam_model);
    const Eigen::Matrix3d R = rodrigues(rotation);
    if (!want_derivatives) {
        project_values(image_x, image_y, points, m, R, translation);
        return;
    }
    projection_arrays a;
    project_unlimited(image_x, image_y, a, points, m, R, translation);
    project_derivatives(d_image_x, d_image_y, image_x, image_y, a, points, m, cam_model, rotation, R, wanted_keys);
}

}  // namespace qvs
