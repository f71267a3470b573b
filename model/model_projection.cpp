#include "model_projection.h"

#include "vector_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#if defined(__x86_64__) && defined(__GNUC__)
#define QVS_AVX_PATH 1
#include <immintrin.h>
#endif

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
    double a_th, a_ph, o_th, o_ph;  // the axes' angles, which the derivatives of A and O read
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

// A missing parameter reads 0, as calibration texts without a key have always been projected; the
// caller's model is only read, never given the key.
double parameter(const camera_model& m, parameter_name key) {
    const auto it = m.find(key);
    return it == m.end() ? 0.0 : it->second;
}

projection_setup read_model(const camera_model& m) {
    projection_setup s;
    s.C = Vector3d(parameter(m, C_0), parameter(m, C_1), parameter(m, C_2));
    s.a_th = parameter(m, A_th);
    s.a_ph = parameter(m, A_ph);
    s.A = unit_from_angles(s.a_th, s.a_ph);
    s.H = Vector3d(parameter(m, H_0), parameter(m, H_1), parameter(m, H_2));
    s.V = Vector3d(parameter(m, V_0), parameter(m, V_1), parameter(m, V_2));
    s.o_th = parameter(m, O_th);
    s.o_ph = parameter(m, O_ph);
    s.O = unit_from_angles(s.o_th, s.o_ph);
    s.rho0 = parameter(m, rho_0);
    s.rho1 = parameter(m, rho_1);
    s.rho2 = parameter(m, rho_2);
    s.lin = parameter(m, L);
    s.theta_bound = pi / (2.0 * std::abs(s.lin));
    s.radius_bound = radius_limit(s.rho0, s.rho1, s.rho2);
    return s;
}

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

// Points are projected in blocks: each step is a tight loop over the block, so the arithmetic
// vectorises and the trigonometric steps use the vector versions of the math library.
constexpr Index projection_block_size = 128;

struct projection_scratch {
    double d0[projection_block_size], d1[projection_block_size], d2[projection_block_size];
    double l0[projection_block_size], l1[projection_block_size], l2[projection_block_size];
    double e0[projection_block_size], e1[projection_block_size], e2[projection_block_size];
    double zeta[projection_block_size], r[projection_block_size], theta[projection_block_size],
        a[projection_block_size], sn[projection_block_size], cs[projection_block_size];
    double q[projection_block_size], w[projection_block_size], s[projection_block_size], mu[projection_block_size],
        D[projection_block_size], gamma[projection_block_size];
};

// Projects points [first, first + n) of `points` into x and y (n <= projection_block_size). Values-only calls
// hold the field angle and the radius at the model's bounds; derivative calls do not, and keep
// every intermediate in the scratch block.
template <bool for_derivatives>
void project_block(const double* px, const double* py, const double* pz, Index n, const projection_setup& m,
                   const Eigen::Matrix3d& rot, const Vector3d& trans, projection_scratch& b, double* x, double* y) {
    constexpr bool limits = !for_derivatives;
    const double r00 = rot(0, 0), r01 = rot(0, 1), r02 = rot(0, 2);
    const double r10 = rot(1, 0), r11 = rot(1, 1), r12 = rot(1, 2);
    const double r20 = rot(2, 0), r21 = rot(2, 1), r22 = rot(2, 2);
    const double t0 = trans[0], t1 = trans[1], t2 = trans[2];
    const double c0 = m.C[0], c1 = m.C[1], c2 = m.C[2];
    const double o0 = m.O[0], o1 = m.O[1], o2 = m.O[2];
    for (Index i = 0; i < n; ++i) {
        const double d0 = (r00 * px[i] + r01 * py[i] + r02 * pz[i] + t0) - c0;
        const double d1 = (r10 * px[i] + r11 * py[i] + r12 * pz[i] + t1) - c1;
        const double d2 = (r20 * px[i] + r21 * py[i] + r22 * pz[i] + t2) - c2;
        const double zeta = d0 * o0 + d1 * o1 + d2 * o2;
        const double l0 = d0 - zeta * o0, l1 = d1 - zeta * o1, l2 = d2 - zeta * o2;
        b.d0[i] = d0;
        b.d1[i] = d1;
        b.d2[i] = d2;
        b.zeta[i] = zeta;
        b.l0[i] = l0;
        b.l1[i] = l1;
        b.l2[i] = l2;
        b.r[i] = l0 * l0 + l1 * l1 + l2 * l2;
    }
    // Eigen's square root keeps the loop above free of the library call (and its errno branch).
    Eigen::Map<ArrayXd> r_map(b.r, n);
    r_map = r_map.sqrt();
    const auto un = static_cast<std::size_t>(n);
    vmath::atan2(b.r, b.zeta, b.theta, un);
    if constexpr (limits) {
        const double tb = m.theta_bound;
        for (Index i = 0; i < n; ++i) b.theta[i] = std::min(std::max(b.theta[i], -tb), tb);
    }

    // Generalised radius: theta, tan(L theta) / L or sin(L theta) / L. theta >= 0, so L theta has
    // the sign of L and cos(max(L theta, 0)) is cos(L theta) for L > 0 and 1 otherwise.
    const double lin = m.lin;
    if (std::abs(lin) < 1e-8) {
        std::copy(b.theta, b.theta + n, b.q);
    } else {
        for (Index i = 0; i < n; ++i) b.a[i] = lin * b.theta[i];
        vmath::sin(b.a, b.sn, un);
        if (lin > 0.0) {
            vmath::cos(b.a, b.cs, un);
            for (Index i = 0; i < n; ++i) b.q[i] = b.sn[i] / (lin * b.cs[i]);
        } else {
            for (Index i = 0; i < n; ++i) b.q[i] = b.sn[i] / lin;
        }
    }

    // w = r / q. On the O axis r and q both vanish; w then takes its limit, the axial distance.
    {
        const Eigen::Map<const ArrayXd> q(b.q, n), r(b.r, n), zeta(b.zeta, n);
        Eigen::Map<ArrayXd>(b.w, n) = (q == 0.0).select(zeta, r / q);
    }

    const double g = m.radius_bound;
    const double rho0 = m.rho0, rho1 = m.rho1, rho2 = m.rho2;
    const double a0 = m.A[0], a1 = m.A[1], a2 = m.A[2];
    const double h0 = m.H[0], h1 = m.H[1], h2 = m.H[2];
    const double v0 = m.V[0], v1 = m.V[1], v2 = m.V[2];
    for (Index i = 0; i < n; ++i) {
        double q = b.q[i];
        const double w = b.w[i];
        if constexpr (limits) q = std::min(std::max(q, -g), g);
        const double s = q * q;
        const double mu = rho0 + rho1 * s + rho2 * (s * s);
        const double k = 1.0 + mu;
        const double e0 = w * o0 + k * b.l0[i], e1 = w * o1 + k * b.l1[i], e2 = w * o2 + k * b.l2[i];
        const double D = e0 * a0 + e1 * a1 + e2 * a2;
        const double gamma = 1.0 / D;
        x[i] = (e0 * h0 + e1 * h1 + e2 * h2) * gamma;
        y[i] = (e0 * v0 + e1 * v1 + e2 * v2) * gamma;
        if constexpr (for_derivatives) {
            b.q[i] = q;
            b.s[i] = s;
            b.mu[i] = mu;
            b.e0[i] = e0;
            b.e1[i] = e1;
            b.e2[i] = e2;
            b.D[i] = D;
            b.gamma[i] = gamma;
        }
    }
}

void project_values(VectorXd& image_x, VectorXd& image_y, const MatrixX3d& points, const projection_setup& m,
                    const Eigen::Matrix3d& R, const Vector3d& t) {
    const Index n = points.rows();
    image_x.resize(n);
    image_y.resize(n);
    projection_scratch b;
    for (Index first = 0; first < n; first += projection_block_size)
        project_block<false>(points.col(0).data() + first, points.col(1).data() + first, points.col(2).data() + first,
                             std::min(projection_block_size, n - first), m, R, t, b, image_x.data() + first,
                             image_y.data() + first);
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
    projection_scratch b;
    for (Index first = 0; first < n; first += projection_block_size) {
        const Index c = std::min(projection_block_size, n - first);
        project_block<true>(points.col(0).data() + first, points.col(1).data() + first, points.col(2).data() + first, c,
                            m, R, t, b, image_x.data() + first, image_y.data() + first);
        const auto put = [&](Eigen::Ref<Eigen::ArrayXd> dst, const double* src) {
            dst.segment(first, c) = Eigen::Map<const ArrayXd>(src, c);
        };
        put(a.d.col(0).array(), b.d0);
        put(a.d.col(1).array(), b.d1);
        put(a.d.col(2).array(), b.d2);
        put(a.lambda.col(0).array(), b.l0);
        put(a.lambda.col(1).array(), b.l1);
        put(a.lambda.col(2).array(), b.l2);
        put(a.dp.col(0).array(), b.e0);
        put(a.dp.col(1).array(), b.e1);
        put(a.dp.col(2).array(), b.e2);
        put(a.zeta, b.zeta);
        put(a.r, b.r);
        put(a.theta, b.theta);
        put(a.q, b.q);
        put(a.w, b.w);
        put(a.s, b.s);
        put(a.mu, b.mu);
        put(a.D, b.D);
        put(a.gamma, b.gamma);
    }
}

// Every key a derivative can carry: the model parameters, then the pose.
constexpr int key_count = POSE_TZ + 1;

// One step of the derivative chain: a value per key, and which keys it carries. A key it lacks
// reads as zeros, as a missing key of a derivative map does.
template <typename V>
struct keyed_stage {
    std::array<V, key_count> value;
    std::array<bool, key_count> has{};
    const V& read(int k, const V& zero) const { return has[k] ? value[k] : zero; }
};

// Everything the derivative chain needs besides its inputs. Kept per thread and reused, so a call
// allocates only when the point count changes or its maps gain a key.
struct derivative_workspace {
    projection_arrays a;
    MatrixX3d zero3;
    VectorXd zero1;
    keyed_stage<Vector3d> dC, dO;
    keyed_stage<MatrixX3d> dP, dd, dlambda, ddp;
    keyed_stage<VectorXd> dzeta, dr, dtheta, dq, dw, dmu, dD;
    ArrayXd zr2, lt, cos_lt, sl, q2, one_mu;
    VectorXd along, across;  // single products of a step, before they are combined
    std::array<bool, key_count> wanted{};
};

derivative_workspace& workspace() {
    thread_local derivative_workspace w;
    return w;
}

// Keys a stage carries: the wanted ones among those of its inputs.
template <typename... In>
void take_keys(std::array<bool, key_count>& out, const std::array<bool, key_count>& wanted, const In&... in) {
    for (int k = 0; k < key_count; ++k) out[k] = wanted[k] && (in.has[k] || ...);
}

// Makes `map` hold exactly the keys of `keep` (values sized n) with a default of n zeros, reusing
// the entries and storage it already has.
void prepare_output(derivative_map& map, const std::array<bool, key_count>& keep, Index n) {
    VectorXd& dflt = map.mutable_default();
    if (dflt.size() != n || !(dflt.array() == 0.0).all()) dflt.setZero(n);
    for (auto it = map.begin(); it != map.end();) {
        const int k = it->first;
        if (k >= 0 && k < key_count && keep[k])
            ++it;
        else
            it = map.erase(it);
    }
}

void project_derivatives(derivative_map& d_image_x, derivative_map& d_image_y, const VectorXd& image_x,
                         const VectorXd& image_y, derivative_workspace& ws, const MatrixX3d& points,
                         const projection_setup& m, const Vector3d& rotation, const Eigen::Matrix3d& R) {
    const Index n = points.rows();
    const projection_arrays& a = ws.a;
    const Vector3d& O = m.O;
    const Vector3d& A = m.A;
    const auto& wanted = ws.wanted;
    ws.zero3.setZero(n, 3);
    ws.zero1.setZero(n);
    const MatrixX3d& zero3 = ws.zero3;
    const VectorXd& zero1 = ws.zero1;
    const Vector3d zero_v = Vector3d::Zero();

    // Base maps.
    auto& dC = ws.dC;
    dC.has.fill(false);
    for (int j = 0; j < 3; ++j) {
        dC.value[C_0 + j] = Vector3d::Unit(j);
        dC.has[C_0 + j] = true;
    }
    auto& dO = ws.dO;
    dO.has.fill(false);
    dO.value[O_th] = unit_d_theta(m.o_th, m.o_ph);
    dO.value[O_ph] = unit_d_phi(m.o_th, m.o_ph);
    dO.has[O_th] = dO.has[O_ph] = true;
    const std::vector<Eigen::Matrix3d> dR = rodrigues_derivatives(rotation, R);
    auto& dP = ws.dP;
    dP.has.fill(false);
    for (int j = 0; j < 3; ++j) {
        dP.value[POSE_RX + j].resize(n, 3);
        dP.value[POSE_RX + j].noalias() = points * dR[j].transpose();
        MatrixX3d& tj = dP.value[POSE_TX + j];
        tj.setZero(n, 3);
        tj.col(j).setOnes();
        dP.has[POSE_RX + j] = dP.has[POSE_TX + j] = true;
    }

    // Each stage over the keys its inputs carry.
    auto& dd = ws.dd;
    take_keys(dd.has, wanted, dP, dC);
    for (int k = 0; k < key_count; ++k)
        if (dd.has[k]) dd.value[k] = dP.read(k, zero3).rowwise() - dC.read(k, zero_v).transpose();

    auto& dzeta = ws.dzeta;
    take_keys(dzeta.has, wanted, dd, dO);
    for (int k = 0; k < key_count; ++k)
        if (dzeta.has[k]) {
            // Each product into its own buffer: inside a sum they would each get a fresh temporary.
            ws.along.noalias() = dd.read(k, zero3) * O;
            ws.across.noalias() = a.d * dO.read(k, zero_v);
            dzeta.value[k] = ws.along + ws.across;
        }

    auto& dlambda = ws.dlambda;
    take_keys(dlambda.has, wanted, dd, dzeta, dO);
    for (int k = 0; k < key_count; ++k) {
        if (!dlambda.has[k]) continue;
        const MatrixX3d& ddk = dd.read(k, zero3);
        const auto dzk = dzeta.read(k, zero1).array();
        const Vector3d& dok = dO.read(k, zero_v);
        MatrixX3d& out = dlambda.value[k];
        out.resize(n, 3);
        for (int c = 0; c < 3; ++c) out.col(c).array() = ddk.col(c).array() - dzk * O[c] - a.zeta * dok[c];
    }

    auto& dr = ws.dr;
    take_keys(dr.has, wanted, dlambda);
    for (int k = 0; k < key_count; ++k)
        if (dr.has[k])
            dr.value[k] = ((a.lambda.array() * dlambda.read(k, zero3).array()).rowwise().sum() / a.r).matrix();

    ws.zr2 = a.zeta * a.zeta + a.r * a.r;
    auto& dtheta = ws.dtheta;
    take_keys(dtheta.has, wanted, dr, dzeta);
    for (int k = 0; k < key_count; ++k)
        if (dtheta.has[k])
            dtheta.value[k] =
                ((a.zeta * dr.read(k, zero1).array() - a.r * dzeta.read(k, zero1).array()) / ws.zr2).matrix();

    const double lin = m.lin;
    ws.lt = lin * a.theta;
    ws.cos_lt = ws.lt.cos();
    const ArrayXd& lt = ws.lt;
    const ArrayXd& cos_lt = ws.cos_lt;
    auto& dq = ws.dq;
    take_keys(dq.has, wanted, dtheta);
    for (int k = 0; k < key_count; ++k) {
        if (!dq.has[k]) continue;
        const auto th = dtheta.read(k, zero1).array();
        if (lin > 0.0)
            dq.value[k] = (th / (cos_lt * cos_lt)).matrix();
        else
            dq.value[k] = (th * cos_lt).matrix();
    }
    {
        // The linearity's own derivative is always carried.
        VectorXd& q17 = dq.value[LAMBDA];
        dq.has[LAMBDA] = true;
        const ArrayXd& th = a.theta;
        if (std::abs(lin) < 1e-8) {
            q17 = (th * th * th / 3.0).matrix();
        } else if (lin >= 1e-8) {
            ws.sl = lt.sin();
            q17 = ((lt - ws.sl * cos_lt) / (2.0 * lin * lin * lin * cos_lt * cos_lt)).matrix();
        } else {
            ws.sl = lt.sin();
            q17 = ((ws.sl - lt * cos_lt) / (lin * lin * lin)).matrix();
        }
    }

    ws.q2 = a.q * a.q;
    auto& dw = ws.dw;
    take_keys(dw.has, wanted, dr, dq);
    for (int k = 0; k < key_count; ++k)
        if (dw.has[k])
            dw.value[k] = ((a.q * dr.read(k, zero1).array() - a.r * dq.read(k, zero1).array()) / ws.q2).matrix();

    auto& dmu = ws.dmu;
    take_keys(dmu.has, wanted, dq);
    for (int k = 0; k < key_count; ++k) {
        if (!dmu.has[k]) continue;
        const auto dqk = dq.read(k, zero1).array();
        dmu.value[k] = (m.rho1 * (2.0 * a.q * dqk) + m.rho2 * (a.s * (a.q * (4.0 * dqk)))).matrix();
    }
    // The polynomial's own coefficients are always carried.
    if (!dmu.has[rho_0]) dmu.value[rho_0] = zero1;
    dmu.value[rho_0].array() += 1.0;
    dmu.value[rho_1] = a.s.matrix();
    dmu.value[rho_2] = (a.s * a.s).matrix();
    dmu.has[rho_0] = dmu.has[rho_1] = dmu.has[rho_2] = true;

    ws.one_mu = 1.0 + a.mu;
    auto& ddp = ws.ddp;
    take_keys(ddp.has, wanted, dw, dO, dlambda, dmu);
    for (int k = 0; k < key_count; ++k) {
        if (!ddp.has[k]) continue;
        const auto dwk = dw.read(k, zero1).array();
        const auto dmuk = dmu.read(k, zero1).array();
        const Vector3d& dok = dO.read(k, zero_v);
        const MatrixX3d& dlk = dlambda.read(k, zero3);
        MatrixX3d& out = ddp.value[k];
        out.resize(n, 3);
        for (int c = 0; c < 3; ++c)
            out.col(c).array() =
                dwk * O[c] + a.w * dok[c] + ws.one_mu * dlk.col(c).array() + dmuk * a.lambda.col(c).array();
    }

    auto& dD = ws.dD;
    take_keys(dD.has, wanted, ddp);
    for (int k = 0; k < key_count; ++k)
        if (dD.has[k]) dD.value[k].noalias() = ddp.read(k, zero3) * A;
    dD.value[A_th].noalias() = a.dp * unit_d_theta(m.a_th, m.a_ph);
    dD.value[A_ph].noalias() = a.dp * unit_d_phi(m.a_th, m.a_ph);
    dD.has[A_th] = dD.has[A_ph] = true;

    // The image derivatives, written into the caller's maps.
    std::array<bool, key_count> image_keys{};
    take_keys(image_keys, wanted, ddp, dD);
    std::array<bool, key_count> keep_x = image_keys, keep_y = image_keys;
    for (int j = 0; j < 3; ++j) keep_x[H_0 + j] = keep_y[V_0 + j] = true;
    prepare_output(d_image_x, keep_x, n);
    prepare_output(d_image_y, keep_y, n);
    for (int k = 0; k < key_count; ++k) {
        if (!image_keys[k]) continue;
        const MatrixX3d& ddpk = ddp.read(k, zero3);
        const auto dDk = dD.read(k, zero1).array();
        ws.along.noalias() = ddpk * m.H;
        d_image_x[k] = (a.gamma * (ws.along.array() - image_x.array() * dDk)).matrix();
        ws.along.noalias() = ddpk * m.V;
        d_image_y[k] = (a.gamma * (ws.along.array() - image_y.array() * dDk)).matrix();
    }
    for (int j = 0; j < 3; ++j) {
        VectorXd& hx = d_image_x[H_0 + j];
        hx = (a.dp.col(j).array() * a.gamma).matrix();
        d_image_y[V_0 + j] = hx;
    }
}

}  // namespace

namespace {

// Values-only projection, scaled points in and offsets added, for the point projector.
struct value_setup {
    projection_setup m;
    Eigen::Matrix3d R;
    Vector3d t;
    double scale, scale2, add_x, add_y;
};

void project_values_baseline(const value_setup& v, const double* px, const double* py, const double* pz, Index n,
                             double* x, double* y) {
    projection_scratch b;
    double sx[projection_block_size], sy[projection_block_size], sz[projection_block_size];
    for (Index first = 0; first < n; first += projection_block_size) {
        const Index c = std::min(projection_block_size, n - first);
        for (Index i = 0; i < c; ++i) {
            sx[i] = px[first + i] * v.scale * v.scale2;
            sy[i] = py[first + i] * v.scale * v.scale2;
            sz[i] = pz[first + i] * v.scale * v.scale2;
        }
        project_block<false>(sx, sy, sz, c, v.m, v.R, v.t, b, x + first, y + first);
        for (Index i = 0; i < c; ++i) {
            x[first + i] += v.add_x;
            y[first + i] += v.add_y;
        }
    }
}

#ifdef QVS_AVX_PATH

// Only these functions use AVX, and only once avx_usable() said yes; the target attribute leaves
// every other function (the inline ones of headers too) to the baseline instruction set.
#define QVS_AVX __attribute__((target("avx")))

// Lanes [i, i + 4) of p; lanes at n and past it repeat p[n - 1] and are never kept.
QVS_AVX inline __m256d load4(const double* p, Index i, Index n) {
    if (i + 4 <= n) return _mm256_loadu_pd(p + i);
    alignas(32) double t[4];
    for (Index k = 0; k < 4; ++k) t[k] = p[i + k < n ? i + k : n - 1];
    return _mm256_load_pd(t);
}

QVS_AVX inline void store4(double* p, Index i, Index n, __m256d v) {
    if (i + 4 <= n) {
        _mm256_storeu_pd(p + i, v);
        return;
    }
    alignas(32) double t[4];
    _mm256_store_pd(t, v);
    for (Index k = 0; i + k < n; ++k) p[i + k] = t[k];
}

QVS_AVX inline __m256d splat4(double d) { return _mm256_set1_pd(d); }

// (a x + b y) + c z, in the scalar code's order.
QVS_AVX inline __m256d dot4(__m256d a, __m256d x, __m256d b, __m256d y, __m256d c, __m256d z) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, x), _mm256_mul_pd(b, y)), _mm256_mul_pd(c, z));
}

// std::min(std::max(v, lo), hi) with lo = -hi: max(lo, v) and min(hi, .) pick as std::max and std::min do.
QVS_AVX inline __m256d bounded4(__m256d v, __m256d lo, __m256d hi) { return _mm256_min_pd(hi, _mm256_max_pd(lo, v)); }

// project_block<false> four points at a time, operation for operation (the min and max keep
// std::min / std::max's operand order, so NaN and signed zeros come out as they do there). The
// transcendental steps call the same two-wide library functions as the baseline path.
QVS_AVX void project_block_avx(const value_setup& v, const double* px, const double* py, const double* pz, Index n,
                               projection_scratch& b, double* x, double* y) {
    const projection_setup& m = v.m;
    const __m256d s1 = splat4(v.scale), s2 = splat4(v.scale2);
    const __m256d r00 = splat4(v.R(0, 0)), r01 = splat4(v.R(0, 1)), r02 = splat4(v.R(0, 2));
    const __m256d r10 = splat4(v.R(1, 0)), r11 = splat4(v.R(1, 1)), r12 = splat4(v.R(1, 2));
    const __m256d r20 = splat4(v.R(2, 0)), r21 = splat4(v.R(2, 1)), r22 = splat4(v.R(2, 2));
    const __m256d t0 = splat4(v.t[0]), t1 = splat4(v.t[1]), t2 = splat4(v.t[2]);
    const __m256d c0 = splat4(m.C[0]), c1 = splat4(m.C[1]), c2 = splat4(m.C[2]);
    const __m256d o0 = splat4(m.O[0]), o1 = splat4(m.O[1]), o2 = splat4(m.O[2]);
    for (Index i = 0; i < n; i += 4) {
        const __m256d X = _mm256_mul_pd(_mm256_mul_pd(load4(px, i, n), s1), s2);
        const __m256d Y = _mm256_mul_pd(_mm256_mul_pd(load4(py, i, n), s1), s2);
        const __m256d Z = _mm256_mul_pd(_mm256_mul_pd(load4(pz, i, n), s1), s2);
        const __m256d d0 = _mm256_sub_pd(_mm256_add_pd(dot4(r00, X, r01, Y, r02, Z), t0), c0);
        const __m256d d1 = _mm256_sub_pd(_mm256_add_pd(dot4(r10, X, r11, Y, r12, Z), t1), c1);
        const __m256d d2 = _mm256_sub_pd(_mm256_add_pd(dot4(r20, X, r21, Y, r22, Z), t2), c2);
        const __m256d zeta = dot4(d0, o0, d1, o1, d2, o2);
        const __m256d l0 = _mm256_sub_pd(d0, _mm256_mul_pd(zeta, o0));
        const __m256d l1 = _mm256_sub_pd(d1, _mm256_mul_pd(zeta, o1));
        const __m256d l2 = _mm256_sub_pd(d2, _mm256_mul_pd(zeta, o2));
        const __m256d r2 = dot4(l0, l0, l1, l1, l2, l2);
        // i + 4 <= projection_block_size: whole lanes fit the scratch arrays.
        _mm256_storeu_pd(b.zeta + i, zeta);
        _mm256_storeu_pd(b.l0 + i, l0);
        _mm256_storeu_pd(b.l1 + i, l1);
        _mm256_storeu_pd(b.l2 + i, l2);
        _mm256_storeu_pd(b.r + i, _mm256_sqrt_pd(r2));
    }
    const auto un = static_cast<std::size_t>(n);
    vmath::atan2(b.r, b.zeta, b.theta, un);
    const __m256d tb = splat4(m.theta_bound), neg_tb = splat4(-m.theta_bound);

    const double lin = m.lin;
    const bool plain = std::abs(lin) < 1e-8;
    const __m256d vlin = splat4(lin);
    if (!plain) {
        for (Index i = 0; i < n; i += 4)
            _mm256_storeu_pd(b.a + i, _mm256_mul_pd(vlin, bounded4(load4(b.theta, i, n), neg_tb, tb)));
        vmath::sin(b.a, b.sn, un);
        if (lin > 0.0) vmath::cos(b.a, b.cs, un);
    }

    const __m256d g = splat4(m.radius_bound), neg_g = splat4(-m.radius_bound), zero = _mm256_setzero_pd(),
                  one = splat4(1.0);
    const __m256d rho0 = splat4(m.rho0), rho1 = splat4(m.rho1), rho2 = splat4(m.rho2);
    const __m256d a0 = splat4(m.A[0]), a1 = splat4(m.A[1]), a2 = splat4(m.A[2]);
    const __m256d h0 = splat4(m.H[0]), h1 = splat4(m.H[1]), h2 = splat4(m.H[2]);
    const __m256d v0 = splat4(m.V[0]), v1 = splat4(m.V[1]), v2 = splat4(m.V[2]);
    const __m256d add_x = splat4(v.add_x), add_y = splat4(v.add_y);
    for (Index i = 0; i < n; i += 4) {
        __m256d q;
        if (plain)
            q = bounded4(load4(b.theta, i, n), neg_tb, tb);
        else if (lin > 0.0)
            q = _mm256_div_pd(load4(b.sn, i, n), _mm256_mul_pd(vlin, load4(b.cs, i, n)));
        else
            q = _mm256_div_pd(load4(b.sn, i, n), vlin);
        const __m256d r = _mm256_loadu_pd(b.r + i), zeta = _mm256_loadu_pd(b.zeta + i);
        const __m256d w = _mm256_blendv_pd(_mm256_div_pd(r, q), zeta, _mm256_cmp_pd(q, zero, _CMP_EQ_OQ));
        q = bounded4(q, neg_g, g);
        const __m256d s = _mm256_mul_pd(q, q);
        const __m256d mu =
            _mm256_add_pd(_mm256_add_pd(rho0, _mm256_mul_pd(rho1, s)), _mm256_mul_pd(rho2, _mm256_mul_pd(s, s)));
        const __m256d k = _mm256_add_pd(one, mu);
        const __m256d e0 = _mm256_add_pd(_mm256_mul_pd(w, o0), _mm256_mul_pd(k, _mm256_loadu_pd(b.l0 + i)));
        const __m256d e1 = _mm256_add_pd(_mm256_mul_pd(w, o1), _mm256_mul_pd(k, _mm256_loadu_pd(b.l1 + i)));
        const __m256d e2 = _mm256_add_pd(_mm256_mul_pd(w, o2), _mm256_mul_pd(k, _mm256_loadu_pd(b.l2 + i)));
        const __m256d gamma = _mm256_div_pd(one, dot4(e0, a0, e1, a1, e2, a2));
        store4(x, i, n, _mm256_add_pd(_mm256_mul_pd(dot4(e0, h0, e1, h1, e2, h2), gamma), add_x));
        store4(y, i, n, _mm256_add_pd(_mm256_mul_pd(dot4(e0, v0, e1, v1, e2, v2), gamma), add_y));
    }
}

QVS_AVX void project_values_avx(const value_setup& v, const double* px, const double* py, const double* pz, Index n,
                                double* x, double* y) {
    projection_scratch b;
    for (Index first = 0; first < n; first += projection_block_size)
        project_block_avx(v, px + first, py + first, pz + first, std::min(projection_block_size, n - first), b,
                          x + first, y + first);
}

#undef QVS_AVX
#endif

}  // namespace

struct point_projector::state {
    value_setup v;
};

point_projector::point_projector(const camera_model& cam_model, const Eigen::Vector3d& rotation,
                                 const Eigen::Vector3d& translation, double scale, double scale2, double add_x,
                                 double add_y)
    : s_(std::make_unique<state>(
          state{value_setup{read_model(cam_model), rodrigues(rotation), translation, scale, scale2, add_x, add_y}})) {}

point_projector::~point_projector() = default;

bool point_projector::avx_usable() {
#ifdef QVS_AVX_PATH
    static const bool usable = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return usable;
#else
    return false;
#endif
}

void point_projector::project(const double* px, const double* py, const double* pz, Eigen::Index n, double* x,
                              double* y) const {
    if (avx_usable())
        project_avx(px, py, pz, n, x, y);
    else
        project_baseline(px, py, pz, n, x, y);
}

void point_projector::project_baseline(const double* px, const double* py, const double* pz, Eigen::Index n, double* x,
                                       double* y) const {
    project_values_baseline(s_->v, px, py, pz, n, x, y);
}

void point_projector::project_avx(const double* px, const double* py, const double* pz, Eigen::Index n, double* x,
                                  double* y) const {
#ifdef QVS_AVX_PATH
    if (avx_usable()) {
        project_values_avx(s_->v, px, py, pz, n, x, y);
        return;
    }
#endif
    project_baseline(px, py, pz, n, x, y);
}

void model_project(Eigen::VectorXd& image_x, Eigen::VectorXd& image_y, derivative_map& d_image_x,
                   derivative_map& d_image_y, const Eigen::MatrixX3d& points, const camera_model& cam_model,
                   const Eigen::Vector3d& rotation, const Eigen::Vector3d& translation, const bool& want_derivatives,
                   const std::map<int, int>& wanted_keys) {
    const projection_setup m = read_model(cam_model);
    const Eigen::Matrix3d R = rodrigues(rotation);
    if (!want_derivatives) {
        project_values(image_x, image_y, points, m, R, translation);
        return;
    }
    // Board-sized calls reuse this thread's buffers; a large call gets its own, so the thread does
    // not keep hundreds of megabytes after one big projection.
    constexpr Index reuse_limit = 4096;
    std::unique_ptr<derivative_workspace> own;
    if (points.rows() > reuse_limit) own = std::make_unique<derivative_workspace>();
    derivative_workspace& ws = own ? *own : workspace();
    ws.wanted.fill(false);
    for (const auto& e : wanted_keys)
        if (e.first >= 0 && e.first < key_count) ws.wanted[e.first] = true;
    project_unlimited(image_x, image_y, ws.a, points, m, R, translation);
    project_derivatives(d_image_x, d_image_y, image_x, image_y, ws, points, m, rotation, R);
}

}  // namespace qvs
