#pragma once
// First half of Step 3 of the desk calibration: every camera moved into camera 0's frame from the board
// views that several cameras of a set saw at the same frame index.

#include "chessboard_detection.h"
#include "cost_terms.h"
#include "job_file.h"

#include <vector>

namespace qvs {
namespace calib {

// own_frame_rig: each camera's model in a frame of its own, as the lens step leaves them; detections: per
// set, as detect_board_views returned them. Returns the models moved into camera 0's frame, the rig's, by
// each camera's rig_from_camera; camera 0 does not move.
model_rig place_cameras(const std::vector<cal_frame_set>& sets, const std::vector<set_detections>& detections,
                        const model_rig& own_frame_rig);

// The corners of one detection as the N x 2 matrix the pose estimation reads.
Eigen::MatrixX2d corner_matrix(const board_detection& d);

}  // namespace calib
}  // namespace qvs
