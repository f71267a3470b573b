#include "model_unprojection.h"

#include "vector_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvs {

namespace {

using Eigen::ArrayXd;
using Eigen::Index;

// Pixels are handled in blocks so the working set stays in cache: a 4K picture would otherwise
// need a dozen full-size temporaries. Only rho and t live for the whole batch, because the Newton
// loop tests all points together; they are kept in the result's first two columns until the rays
// replace them, so no memory beyond the result is touched.
constexpr Index unprojection_block_size = 256;

struct unprojection_setup {
    Eigen::Vector3d A, H, V, O;
    double s;  // (V x H) . A
    double one_rho0, rho1, rho2, lin;
};

struct unprojection_scratch {
    double l0[unprojection_block_size], l1[unprojection_block_size], l2[unprojection_block_size],
        len[unprojection_block_size];
    double a[unprojection_block_size], theta[unprojection_block_size], ct[unprojection_block_size],
        st[unprojection_block_size];
};

// The linear (CAHV) ray of each pixel, r . A = 1, split into its part along O (omega) and the
// part perpendicular to it (lambda, of length len).
void linear_rays(const image_points& px, Index first, Index n, const unprojection_setup& m, unprojection_scratch& b,
                 double* omega_out) {
    const double* x = px.col(0).data() + first;
    const double* y = px.col(1).data() + first;
    const double a0 = m.A[0], a1 = m.A[1], a2 = m.A[2];
    const double h0 = m.H[0], h1 = m.H[1], h2 = m.H[2];
    const double v0 = m.V[0], v1 = m.V[1], v2 = m.V[2];
    const double o0 = m.O[0], o1 = m.O[1], o2 = m.O[2];
    const double s = m.s;
    for (Index i = 0; i < n; ++i) {
        const double p0 = v0 - y[i] * a0, p1 = v1 - y[i] * a1, p2 = v2 - y[i] * a2;
        const double q0 = h0 - x[i] * a0, q1 = h1 - x[i] * a1, q2 = h2 - x[i] * a2;
        const double r0 = (p1 * q2 - p2 * q1) / s;
        const double r1 = (p2 * q0 - p0 * q2) / s;
        const double r2 = (p0 * q1 - p1 * q0) / s;
        const double omega = r0 * o0 + r1 * o1 + r2 * o2;
        const double l0 = r0 - omega * o0, l1 = r1 - omega * o1, l2 = r2 - omega * o2;
        b.l0[i] = l0;
        b.l1[i] = l1;
        b.l2[i] = l2;
        b.len[i] = l0 * l0 + l1 * l1 + l2 * l2;
        omega_out[i] = omega;
    }
    Eigen::Map<ArrayXd> len(b.len, n);
    len = len.sqrt();
}

// Residual and slope of f(t) - rho, f(t) = (1 + rho_0) t + rho_1 t^3 + rho_2 t^5.
inline double residual(double t, double rho, const unprojection_setup& m) {
    const double t2 = t * t;
    return t2 * m.rho1 * t + t * m.one_rho0 + t2 * m.rho2 * t2 * t - rho;
}
inline double slope(double t, const unprojection_setup& m) {
    const double t2 = t * t;
    return t2 * (5.0 * m.rho2) * t2 + (t2 * (3.0 * m.rho1) + m.one_rho0);
}

// Largest |residual| over the points whose residual is finite: a point that is not a number can
// never converge and must not hold the whole batch for 100 steps.
double worst_residual(const double* t, const double* rho, Index n, const unprojection_setup& m) {
    double worst = 0.0;
    for (Index i = 0; i < n; ++i) {
        const double a = std::abs(residual(t[i], rho[i], m));
        const double finite = a <= std::numeric_limits<double>::max() ? a : 0.0;
        worst = finite > worst ? finite : worst;
    }
    return worst;
}

}  // namespace

void model_unproject(world_points& out, const image_points& points, camera_model& model) {
    // The centre is not used, but callers rely on the model holding it afterwards.
    model[C_0];
    model[C_1];
    model[C_2];
    unprojection_setup m;
    m.A = unit_from_angles(model[A_th], model[A_ph]);
    m.H = Eigen::Vector3d(model[H_0], model[H_1], model[H_2]);
    m.V = Eigen::Vector3d(model[V_0], model[V_1], model[V_2]);
    m.O = unit_from_angles(model[O_th], model[O_ph]);
    m.one_rho0 = 1.0 + model[rho_0];
    m.rho1 = model[rho_1];
    m.rho2 = model[rho_2];
    m.lin = model[L];
    m.s = m.V.cross(m.H).dot(m.A);

    const Index n = points.rows();
    out.resize(n, 3);
    unprojection_scratch b;

    // rho: tangent of the linear ray's angle from O.
    double* rp = out.col(0).data();
    double* tp = out.col(1).data();
    for (Index first = 0; first < n; first += unprojection_block_size) {
        const Index c = std::min(unprojection_block_size, n - first);
        double* omega = rp + first;
        linear_rays(points, first, c, m, b, omega);
        for (Index i = 0; i < c; ++i) {
            omega[i] = b.len[i] / omega[i];
            tp[first + i] = omega[i];
        }
    }

    // Solve f(t) = rho by Newton's method; every point takes the same number of steps.
    double worst = worst_residual(tp, rp, n, m);
    for (int step = 0; step < 100 && worst > 1e-8; ++step) {
        for (Index i = 0; i < n; ++i) tp[i] = tp[i] - residual(tp[i], rp[i], m) / slope(tp[i], m);
        worst = worst_residual(tp, rp, n, m);
    }

    const Eigen::Vector3d& O = m.O;
    const double lin = m.lin;
    for (Index first = 0; first < n; first += unprojection_block_size) {
        const Index c = std::min(unprojection_block_size, n - first);
        const auto uc = static_cast<std::size_t>(c);
        linear_rays(points, first, c, m, b, b.a);  // omega is not needed again

        // Field angle from t by the linearity: equidistant, tangent or sine family. t is read out
        // of the result before the rays overwrite it.
        const double* tb = tp + first;
        if (std::abs(lin) < 1e-8) {
            std::copy(tb, tb + c, b.theta);
        } else {
            for (Index i = 0; i < c; ++i) b.a[i] = lin * tb[i];
            if (lin >= 1e-8)
                vmath::atan(b.a, b.theta, uc);
            else
                vmath::asin(b.a, b.theta, uc);
            for (Index i = 0; i < c; ++i) b.theta[i] = b.theta[i] / lin;
        }
        vmath::cos(b.theta, b.ct, uc);
        vmath::sin(b.theta, b.st, uc);

        // On the distortion axis itself (len 0) the bending direction is undefined; the ray is O.
        const Eigen::Map<const ArrayXd> len(b.len, c), st(b.st, c), ct(b.ct, c);
        Eigen::Map<ArrayXd> k(b.a, c);
        k = (len == 0.0).select(0.0, st / len);
        double* x = out.col(0).data() + first;
        double* y = out.col(1).data() + first;
        double* z = out.col(2).data() + first;
        for (Index i = 0; i < c; ++i) {
            x[i] = b.ct[i] * O[0] + b.a[i] * b.l0[i];
            y[i] = b.ct[i] * O[1] + b.a[i] * b.l1[i];
            z[i] = b.ct[i] * O[2] + b.a[i] * b.l2[i];
        }
    }
}

}  // namespace qvs
