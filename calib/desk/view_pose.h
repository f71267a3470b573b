#pragma once
// Pose of one flat board view from its corners as seen by one or more cameras with known models.

#include "camera_model.h"

#include <vector>

namespace qvs {
namespace calib {

// corner_lists: per camera N x 2 pixels in board-point order; board_points: N x 3 in the board frame (z = 0).
// Returns the view's rig_from_board, the rig being the frame the camera models share.
ModelPose estimate_view_pose(const std::vector<Eigen::MatrixX2d>& corner_lists, const Eigen::MatrixX3d& board_points,
                             const std::vector<camera_model>& camera_models);

}  // namespace calib
}  // namespace qvs
