#pragma once
// Prior and tie terms of the bundle adjustment. Each derivative returns minus the partial derivative
// of its value (the derivative of the predicted side), and 0 for what the term does not read.

#include "camera_model.h"

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <vector>

namespace qvs {
namespace calib {

using model_rig = std::vector<camera_model>;

struct cost_term {
    std::function<double(model_rig&)> value;
    std::function<double(model_rig&, std::uint64_t, parameter_name)> derivative;
};

struct pose_cost_term {
    std::function<double(const ModelPose&)> value;
    std::function<double(const ModelPose&, int)> derivative;
};

cost_term make_parameter_target_term(parameter_name p, std::uint64_t c, double target, double sigma);
cost_term make_parameter_difference_term(parameter_name pa, std::uint64_t ca, parameter_name pb, std::uint64_t cb,
                                         double sigma);
cost_term make_axis_alignment_term(std::uint64_t c, double sigma);
cost_term make_centre_v_tie_term(std::uint64_t a, std::uint64_t b, double sigma);
cost_term make_centre_h_tie_term(std::uint64_t a, std::uint64_t b, double sigma);
cost_term make_v_norm_tie_term(std::uint64_t a, std::uint64_t b, double sigma);
cost_term make_h_norm_tie_term(std::uint64_t a, std::uint64_t b, double sigma);
cost_term make_centre_v_target_term(std::uint64_t c, double target, double sigma);
cost_term make_centre_h_target_term(std::uint64_t c, double target, double sigma);
cost_term make_v_norm_target_term(std::uint64_t c, double target, double sigma);
cost_term make_h_norm_target_term(std::uint64_t c, double target, double sigma);
pose_cost_term make_pose_sphere_term(double radius, double sigma);
// The same about another centre: the points' distance from `centre` held to the radius.
pose_cost_term make_pose_sphere_term_about(const Eigen::Vector3d& centre, double radius, double sigma);

}  // namespace calib
}  // namespace qvs
