#include "model_unprojection.h"

#include <cmath>
#include <limits>

namespace qvs {

world_points model_unproject(const image_points& points, camera_model& model) {
    // The centre is not used, but callers rely on the model holding it afterwards.
    model[C_0];
    model[C_1];
    model[C_2];
    const Eigen::Vector3d A = unit_from_angles(model[A_th], model[A_ph]);
    const Eigen::Vector3d H(model[H_0], model[H_1], model[H_2]);
    const Eigen::Vector3d V(model[V_0], model[V_1], model[V_2]);
    const Eigen::Vector3d O = unit_from_angles(model[O_th], model[O_ph]);
    const double rho0 = model[rho_0];
    const double rho1 = model[rho_1];
    const double rho2 = model[rho_2];
    const double lin = model[L];

    const Eigen::Index n = points.rows();
    const auto x = points.col(0).array();
    const auto y = points.col(1).array();

    // Linear (CAHV) ray, scaled so that r . A = 1.
    const double s = V.cross(H).dot(A);
    world_points vy(n, 3), hx(n, 3);
    for (int c = 0; c < 3; ++c) {
        vy.col(c).array() = V[c] - y * A[c];
        hx.col(c).array() = H[c] - x * A[c];
    }
    world_points r = cross_columns(vy, hx);
    r /= s;

    // Split the ray into its part along O and the part perpendicular to O.
    const Eigen::ArrayXd omega = (r * O).array();
    world_points lambda(n, 3);
    for (int c = 0; c < 3; ++c) lambda.col(c).array() = r.col(c).array() - omega * O[c];
    const Eigen::ArrayXd lambda_len = lambda.rowwise().norm().array();
    const Eigen::ArrayXd rho = lambda_len / omega;

    // Invert the radial polynomial f(t) = rho by Newton's method over all points at once.
    const double one_rho0 = 1.0 + rho0;
    Eigen::ArrayXd t = rho;
    Eigen::ArrayXd t2 = t * t;
    Eigen::ArrayXd e = t2 * rho1 * t + t * one_rho0 + t2 * rho2 * t2 * t - rho;
    Eigen::ArrayXd de = t2 * (5.0 * rho2) * t2 + (t2 * (3.0 * rho1) + one_rho0);
    for (int step = 0; step < 100; ++step) {
        // Points whose values are not finite can never converge; they must not hold up the rest.
        double worst = 0.0;
        for (Eigen::Index i = 0; i < n; ++i) {
            const double a = std::abs(e[i]);
            if (a > worst && a != std::numeric_limits<double>::infinity()) worst = a;
        }
        if (worst <= 1e-8) break;
        t = t - e / de;
        t2 = t * t;
        e = t2 * rho1 * t + t * one_rho0 + t2 * rho2 * t2 * t - rho;
        de = t2 * (5.0 * rho2) * t2 + (t2 * (3.0 * rho1) + one_rho0);
    }

    Eigen::ArrayXd theta;
    if (std::abs(lin) < 1e-8)
        theta = t;
    else if (lin >= 1e-8)
        theta = (lin * t).atan() / lin;
    else
        theta = (lin * t).asin() / lin;

    // On the distortion axis itself the bending direction is undefined and the ray is O.
    const Eigen::ArrayXd ct = theta.cos();
    const Eigen::ArrayXd sl = (lambda_len == 0.0).select(0.0, theta.sin() / lambda_len);
    world_points out(n, 3);
    for (int c = 0; c < 3; ++c) out.col(c).array() = ct * O[c] + sl * lambda.col(c).array();
    return out;
}

}  // namespace qvs
