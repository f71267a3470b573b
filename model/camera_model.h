#pragma once
// Vocabulary of the camera model: the 18 parameters of one sensor, the pose parameters,
// the model as a map from parameter to value, and the point-set shapes.

#include <Eigen/Dense>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace qvs {

extern const double pi;  // acos(-1), computed once at load time

enum parameter_name : int {
    C_0 = 0, C_1, C_2,
    A_th, A_ph,
    H_0, H_1, H_2,
    V_0, V_1, V_2,
    O_th, O_ph,
    rho_0, rho_1, rho_2,
    L,
    LAMBDA,
};
constexpr int parameter_count = 18;

// Text names of the parameters, indexed by value; also the keys of the calibration text.
extern const std::array<std::string, parameter_count> parameter_names;

enum pose_param_name : int {
    POSE_RX = 18, POSE_RY, POSE_RZ,
    POSE_TX, POSE_TY, POSE_TZ,
};

// One pose: rotation vector, then translation.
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

}  // namespace qvs
