#pragma once
// Levenberg-Marquardt bundle adjustment of camera models and target poses.

#include "camera_model.h"
#include "cost_terms.h"
#include "qa_measures.h"

#include <Eigen/Dense>

#include <cstdint>
#include <utility>
#include <vector>

namespace qvs {
namespace calib {

// One rigid target seen in one or more views by the same camera slots.
struct observation_group {
    std::vector<std::uint64_t> cameras;
    Eigen::Matrix3Xd target_points;                             // one column per point, target frame
    std::vector<std::vector<Eigen::MatrixX2d>> image_points;   // per view, per camera slot: N x 2 (x, y)
    std::vector<ModelPose> poses;                               // per view

    observation_group() = default;
    observation_group(std::vector<std::uint64_t> cams, Eigen::Matrix3Xd points,
                      std::vector<std::vector<Eigen::MatrixX2d>> images, std::vector<ModelPose> view_poses)
        : cameras(std::move(cams)),
          target_points(std::move(points)),
          image_points(std::move(images)),
          poses(std::move(view_poses)) {}
};

struct lm_options {
    double outlier_cut = 24.0;
    bool reweight_outliers = false;
    double abs_tolerance = 1e-4;
    double rel_tolerance = 1e-16;
    double max_iterations = 1e10;
    bool scale_by_sigma = false;
};

// What one run did, for measurements.
struct lm_counts {
    long long accepted_steps = 0;
    long long trials = 0;
    double final_cost = 0.0;  // cost of the last full evaluation
    // Per accepted step: seconds since the call began and the step's raw sum of squares (pixels^2).
    std::vector<std::pair<double, double>> step_sums;
};

// Hard cap on rejected trials in one call, whatever the options say.
constexpr int lm_max_rejected_trials = 10000;

void lm_optimise(qa_measures& result, model_rig& optimised_rig, std::vector<observation_group>& optimised_groups,
                 const model_rig& rig, std::vector<observation_group>& groups,
                 const std::vector<std::vector<int>>& camera_parameters, const std::vector<int>& pose_parameters,
                 const std::vector<cost_term>& model_terms, const std::vector<pose_cost_term>& pose_terms,
                 const lm_options& options, lm_counts* counts = nullptr);

// Component k of the rotation (or translation) step: the step entry of pose parameter 18 + k (21 + k), or 0.
Eigen::Vector3d pose_rotation_of(const Eigen::VectorXd& step, const std::vector<int>& pose_index);
Eigen::Vector3d pose_translation_of(const Eigen::VectorXd& step, const std::vector<int>& pose_index);

// L from the optimiser's LAMBDA: sqrt(LAMBDA) for LAMBDA >= 0, else -sqrt(-2 LAMBDA).
double linearity_from_lambda(double lambda);
double lambda_from_linearity(double l);

}  // namespace calib
}  // namespace qvs
