#pragma once
// The damped trial step of the bundle adjustment: pose blocks eliminated per view, the reduced model
// system solved, the step applied and the trial evaluated with optional outlier re-weighting.

#include "dense_svd.h"
#include "lm_optimise.h"
#include "model_projection.h"

#include <map>
#include <vector>

namespace qvs {
namespace calib {

using lm_weights = std::vector<std::vector<std::vector<Eigen::VectorXd>>>;  // group, view, camera slot
using lm_poses = std::vector<std::vector<ModelPose>>;                       // group, view

// A camera's free column: the parameter id (L read as LAMBDA) and its index.
struct lm_column {
    int id;
    int index;
};

// Which unknowns a run has and where the targets' points are.
struct lm_layout {
    int n = 0, np = 0;
    std::vector<std::vector<lm_column>> columns;  // per rig camera, by id
    std::vector<std::map<int, int>> wanted;       // per rig camera: keys of the projection's derivatives
    std::vector<int> pose_index;                  // pose id (0..23) -> index, or -1
    std::vector<int> pose_ids;                    // index -> pose id
    std::vector<Eigen::MatrixX3d> points;         // per group, N x 3

    lm_layout(std::size_t rig_size, const std::vector<std::vector<int>>& camera_parameters,
              const std::vector<int>& pose_parameters, const std::vector<observation_group>& groups);
};

// The non-zero part of one view's blocks: only the model columns of the view's own cameras.
struct lm_view_blocks {
    std::vector<int> columns;  // model columns of the view's cameras, slot order
    Eigen::MatrixXd b;         // np x np
    Eigen::MatrixXd c;         // columns.size() x np
    Eigen::VectorXd g_p;       // np
    // The pose terms' residuals and their scaled derivatives (terms x np), apart from the points'.
    Eigen::MatrixXd term_jac;
    Eigen::VectorXd term_res;
};

// Scaled normal equations of one evaluation, with the column scales.
struct lm_normal_equations {
    Eigen::MatrixXd a;  // n x n
    Eigen::VectorXd g_m;
    std::vector<lm_view_blocks> views;  // views numbered through all groups
    Eigen::VectorXd d_m, d_p;
    // The model terms' residuals and their scaled derivatives (terms x n): they shape the step but are not
    // in the cost compared, so what the step is predicted to gain on them is told apart.
    Eigen::MatrixXd term_jac;
    Eigen::VectorXd term_res;
};

// Scratch space kept between trials so that they do not allocate.
struct lm_workspace {
    std::vector<Eigen::MatrixXd> b_inverse;
    Eigen::MatrixXd m, p, s;
    Eigen::VectorXd r, h, xv, y;
    Eigen::VectorXd proj_x, proj_y;
    derivative_map dx, dy;
    Eigen::VectorXd row_sum;
    // Kept so that its working memory is reused: freeing it every trial made the heap shrink and regrow.
    Eigen::BDCSVD<Eigen::MatrixXd> svd;
};

struct lm_trial {
    double cost = 0.0;     // raw sum / cost_scale^2
    double raw_sum = 0.0;  // sum of squares of the weighted trial residuals, pixels^2
    model_rig rig;
    lm_poses poses;
    lm_weights weights;  // written only when this trial re-weighted
    bool reweighted = false;
    // The step in the scaled unknowns: its product with the gradient and its squared length, from which
    // the caller predicts the decrease (step . gradient + damping x length^2).
    double step_dot_gradient = 0.0;
    double step_squared = 0.0;
    // The part of that predicted decrease that falls on the model and pose terms.
    double term_gain = 0.0;
};

// Adds lambda to the diagonals of eq.a and every eq.views[v].b in place (retries damp on top).
// cost_scale divides the raw sum; the bundle adjustment passes the scale of its own current cost.
void lm_trial_step(lm_trial& out, double lambda, const model_rig& rig, lm_normal_equations& eq, const lm_layout& layout,
                   const std::vector<observation_group>& groups, const lm_weights& weights, long long step_count,
                   bool reweight_outliers, double sigma, double outlier_cut, double cost_scale, lm_workspace& work);

}  // namespace calib
}  // namespace qvs
