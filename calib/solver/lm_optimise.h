#pragma once
// Levenberg-Marquardt bundle adjustment of camera models and target poses.

#include "camera_model.h"
#include "cost_terms.h"
#include "qa_measures.h"

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvs {
namespace calib {

// One rigid target seen in one or more views by the same camera slots.
struct observation_group {
    std::vector<std::uint64_t> cameras;
    Eigen::Matrix3Xd target_points;                           // one column per point, target frame
    std::vector<std::vector<Eigen::MatrixX2d>> image_points;  // per view, per camera slot: N x 2 (x, y)
    // Per view: the pose that carries the target's points into the rig frame the camera models share,
    // p_rig = rodrigues(r) p_target + t with r = pose[0..2] and t = pose[3..5].
    std::vector<ModelPose> rig_from_target;

    observation_group() = default;
    observation_group(std::vector<std::uint64_t> cams, Eigen::Matrix3Xd points,
                      std::vector<std::vector<Eigen::MatrixX2d>> images, std::vector<ModelPose> view_poses)
        : cameras(std::move(cams)), target_points(std::move(points)), image_points(std::move(images)),
          rig_from_target(std::move(view_poses)) {}
};

// How the damping follows the trials.
enum class lm_damping {
    // The engine's own rule: start at 0.01, x 0.1 after an accepted step, x 1.5 after a rejected one,
    // each retry damping on top of the trials before it.
    stepwise,
    // From the step's gain ratio (actual over predicted decrease): start almost undamped, after an
    // accepted step scale by max(1/3, 1 - (2 ratio - 1)^3), after a rejected one by 2, 4, 8 ...; each
    // trial damps the evaluation's equations by its own value alone. Fewer trials where the model of
    // the cost is good, as it is near a solution.
    gain_ratio,
};

struct lm_options {
    double outlier_cut = 24.0;
    bool reweight_outliers = false;
    double abs_tolerance = 1e-4;
    double rel_tolerance = 1e-16;
    long long max_iterations = 10000000000;  // accepted steps before the cap stops a run
    bool scale_by_sigma = false;
    lm_damping damping = lm_damping::stepwise;
};

// Why a run of the bundle adjustment ended.
enum class lm_stop_reason {
    // An accepted step changed the cost by less than abs_tolerance (or its share of the cost by less than
    // rel_tolerance), and then the undamped step from its end was predicted to lower the cost compared (the
    // points', the terms apart) by less than that too. The small change alone never ends a run: after
    // refused trials the step is as short as the damping made it, wherever the least is.
    tolerance,
    iteration_cap,       // a step was accepted after more than max_iterations accepted steps
    rejected_trial_cap,  // more than lm_max_rejected_trials trials of the run were rejected
    damping_limit,       // a trial was rejected with the damping already above 1e10
};

// What one run did, for its caller's log and for measurements. Sums are of the weighted point residuals
// in pixels squared, whatever the run's scaling; "final" is the parameters the run returned.
struct lm_summary {
    lm_stop_reason reason = lm_stop_reason::damping_limit;
    long long accepted_steps = 0;
    long long trials = 0;  // accepted and rejected, and the check that ended a run on the tolerance
    long long rejected_trials = 0;
    double initial_sum = 0.0;  // at the input parameters
    double final_sum = 0.0;    // at the returned parameters
    double last_change = 0.0;  // cost change of the last accepted step, in the run's cost units (0 if none)
    // What the last undamped check step was predicted to lower the cost by, in the same units (0 if none).
    double last_predicted = 0.0;
    double final_lambda = 0.0;  // damping at the end
    double final_sigma = 0.0;   // residual scale at the end
    // Per accepted step: seconds since the call began and the step's sum.
    std::vector<std::pair<double, double>> step_sums;
};

// "tolerance reached", "iteration cap reached", "rejected-trial cap reached" or "damping limit reached".
const char* lm_stop_text(lm_stop_reason reason);
// One line for a pipeline's log, without the line end, such as "Bundle adjustment: tolerance reached after
// 41 steps and 53 trials (12 rejected), sum of squares 3.2e+05 -> 12.7 px^2, last change -8.1e-05, predicted
// 2.4e-07" (the prediction only when the tolerance ended the run).
std::string lm_summary_line(const lm_summary& summary);

// The gain-ratio rule's first damping, and the least it lowers it to, on the scaled equations (whose
// diagonal is at most 1): almost Gauss-Newton, and then below the smallest curvature a well-posed
// problem has, so that the step is not held back along a valley of the cost.
constexpr double lm_gain_ratio_first_damping = 1e-8;
constexpr double lm_gain_ratio_least_damping = 1e-16;
// The least gain, in residual variances, that an undamped check step must promise for a run to go on.
constexpr double lm_insignificant_gain = 1.0;

// Hard cap on rejected trials in one call, whatever the options say.
constexpr int lm_max_rejected_trials = 10000;

// Returns what the run did; the results go to the output arguments.
lm_summary lm_optimise(qa_measures& result, model_rig& optimised_rig, std::vector<observation_group>& optimised_groups,
                       const model_rig& rig, std::vector<observation_group>& groups,
                       const std::vector<std::vector<int>>& camera_parameters, const std::vector<int>& pose_parameters,
                       const std::vector<cost_term>& model_terms, const std::vector<pose_cost_term>& pose_terms,
                       const lm_options& options);

// Component k of the rotation (or translation) step: the step entry of pose parameter 18 + k (21 + k), or 0.
Eigen::Vector3d pose_rotation_of(const Eigen::VectorXd& step, const std::vector<int>& pose_index);
Eigen::Vector3d pose_translation_of(const Eigen::VectorXd& step, const std::vector<int>& pose_index);

// L from the optimiser's LAMBDA: sqrt(LAMBDA) for LAMBDA >= 0, else -sqrt(-2 LAMBDA).
double linearity_from_lambda(double lambda);
double lambda_from_linearity(double l);

}  // namespace calib
}  // namespace qvs
