#pragma once
// Vocabulary of the camera model: the 18 parameters of one sensor, the pose parameters,
// the model as a map from parameter to value, and the point-set shapes.
//
// The projection (model_projection.cpp; model_unprojection.cpp inverts it). Lengths are millimetres,
// directions unit vectors in the rig's frame, angles radians.
//   C = (C_0, C_1, C_2)   the entrance centre of the sensor
//   A = u(A_th, A_ph)     the pointing axis: pixels are measured along directions with e . A = 1
//   H = (H_0, H_1, H_2)   the horizontal vector: x = e . H / e . A
//   V = (V_0, V_1, V_2)   the vertical vector:   y = e . V / e . A
//   O = u(O_th, O_ph)     the optical axis, about which the lens distorts
//   rho_0, rho_1, rho_2   the radial polynomial
//   L                     the linearity: how the field angle becomes a radius
// where u(th, ph) = (sin th cos ph, sin th sin ph, cos th) (unit_from_angles). A world point P, after
// its pose (P' = R P + t with R = rodrigues of the rotation vector), becomes a pixel so:
//   d     = P' - C                              offset from the entrance centre
//   zeta  = d . O,  lambda = d - zeta O          its part along O and the part across it
//   r     = |lambda|,  theta = atan2(r, zeta)    field angle from O
//   q     = theta                  if L = 0 (|L| < 1e-8): equidistant
//           tan(L theta) / L       if L > 0:             L = 1 is the pinhole
//           sin(L theta) / L       if L < 0:             L = -1 orthographic, -1/2 equisolid
//   w     = r / q                  (zeta on the axis, its limit)
//   mu    = rho_0 + rho_1 q^2 + rho_2 q^4
//   e     = w O + (1 + mu) lambda                the distorted offset: its radius over w is
//                                                f(q) = q (1 + mu), the distorted radius
//   x     = e . H / e . A,   y = e . V / e . A   the linear (CAHV) camera applied to e
// With L = 1 and rho all zero, e = d and the model is the linear camera: x = (d . H) / (d . A).
// Values-only projection holds theta to pi / (2 |L|) and q to the first g where f'(g) = 0, so points
// beyond the lens's reach land on its rim instead of folding back; derivative calls use the plain
// formulas, which the optimiser needs smooth.
// Unprojection runs the other way: the linear ray of a pixel, (V - y A) x (H - x A) / ((V x H) . A),
// split along O into omega and across it into a part of length l; Newton's method solves
// f(q) = l / omega for q, and theta follows from q by inverting the linearity.
// Derivatives (model_project with want_derivatives) are of x and y by each parameter key above and
// by the pose keys POSE_RX..POSE_TZ (rotation vector and translation). The linearity is moved by the
// optimiser as LAMBDA = L^2 (L >= 0) or -L^2 / 2 (L < 0), which is smooth through L = 0: the
// derivative by L is reported under LAMBDA, and LAMBDA is not read by the projection.

#include <Eigen/Dense>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace qvs {

extern const double pi;  // acos(-1), computed once at load time

enum parameter_name : int {
    C_0 = 0,
    C_1,
    C_2,
    A_th,
    A_ph,
    H_0,
    H_1,
    H_2,
    V_0,
    V_1,
    V_2,
    O_th,
    O_ph,
    rho_0,
    rho_1,
    rho_2,
    L,
    LAMBDA,
};
constexpr int parameter_count = 18;

// Text names of the parameters, indexed by value; also the keys of the calibration text.
extern const std::array<std::string, parameter_count> parameter_names;

enum pose_param_name : int {
    POSE_RX = 18,
    POSE_RY,
    POSE_RZ,
    POSE_TX,
    POSE_TY,
    POSE_TZ,
};

// One pose as the six parameters the bundle adjustment moves: rotation vector, then translation. It names
// the transform a_from_b that carries the posed object's points (frame b) into the frame it is placed in
// (frame a); transform_of and pose_of (rigid_transform.h) convert. The holder's name says which frames,
// as in the bundle adjustment's rig_from_target.
struct ModelPose {
    double v[6] = {0, 0, 0, 0, 0, 0};
    double& operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
};

using camera_model = std::map<parameter_name, double>;
using rig = std::vector<camera_model>;

struct camera_info {
    int width = 0;
    int height = 0;
    float hfov = 0.0f;
    int lens = 0;
};

// Point sets: one point per row, column-major so all x come first.
using image_points = Eigen::Matrix<double, Eigen::Dynamic, 2>;
using world_points = Eigen::Matrix<double, Eigen::Dynamic, 3>;

// Geometry helpers. Stateless; none reports an error except model_centre.

// (sin theta cos phi, sin theta sin phi, cos theta)
Eigen::Vector3d unit_from_angles(double theta, double phi);
Eigen::Vector3d unit_d_theta(double theta, double phi);
Eigen::Vector3d unit_d_phi(double theta, double phi);
// Writes theta in [0, pi] and phi in (-pi, pi]; v need not be a unit vector. Returns theta.
double angles_from_unit(double& theta, double& phi, const Eigen::Vector3d& v);

// The same direction with theta in [0, pi] and phi in (-pi, pi]: a theta beyond pi or below 0 folds
// back by turning phi half a turn. Angles already in range come back bit for bit; a pair holding a
// value that is not finite is left as it is.
void fold_angles(double& theta, double& phi);
// Folds the axis (A_th, A_ph) and the lens axis (O_th, O_ph) of a model. A missing angle reads 0, as
// in the projection, and is added only when the fold changes it.
void fold_model_angles(camera_model& model);

// K with K w = v x w.
Eigen::Matrix3d skew_matrix(const Eigen::Vector3d& v);
Eigen::Matrix3d rodrigues(const Eigen::Vector3d& v);
// dR/dv_0, dR/dv_1, dR/dv_2 for R = rodrigues(v).
std::vector<Eigen::Matrix3d> rodrigues_derivatives(const Eigen::Vector3d& v, const Eigen::Matrix3d& R);
Eigen::Vector3d rotation_to_vector(const Eigen::Matrix3d& R);

// Point j of the result is P_j x Q_j; N comes from P, Q has at least N rows.
world_points cross_columns(const world_points& P, const world_points& Q);

// (C_0, C_1, C_2); throws std::out_of_range when one is missing.
Eigen::Vector3d model_centre(const camera_model& model);

}  // namespace qvs
