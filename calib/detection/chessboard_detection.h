#pragma once
// Step 1 of the desk calibration: chessboard corners of every frame of a calibration set, per camera,
// with debug pictures of the attempts under ".\tmp\".

#include "job_file.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvs {
namespace calib {

struct board_detection {
    bool found = false;
    std::vector<Eigen::Vector2d> corners;  // detector order; empty when not found
};

// Per frame index, the detections of the set's cameras from the front (fewer when a frame failed to load).
using set_detections = std::vector<std::vector<board_detection>>;

// What the pictures of one job showed so far: for a board size the job names, the size of the board its
// pictures show instead, once a picture without the named board showed a board of another size. The sets
// of a job share it, so that each later picture of that other board is told in milliseconds.
struct boards_seen {
    std::map<std::pair<int, int>, cv::Size> instead;  // by the named size (inner corners, a x b)
    std::map<std::pair<int, int>, int> looked;        // pictures looked at for the board they show instead
};

set_detections detect_board_views(const cal_frame_set& set);
set_detections detect_board_views(const cal_frame_set& set, boards_seen& seen);

// Point k is (k mod a, k div a, 0), in board squares, one row per point.
Eigen::MatrixX3d board_model_points(int a, int b);
// The board points of a set in the set's own units: board_model_points scaled by its board_scale.
Eigen::MatrixX3d set_board_points(const cal_frame_set& set);

// A quick look for a board pattern: false only for pictures in which the full detector would find none.
bool board_may_be_present(const cv::Mat& gray, cv::Size pattern);
// The board's corners in detector order, before sub-pixel refinement; false (corners of a failed attempt, or
// none) when the picture shows no board of this size. Bounded to seconds on a picture of any content.
bool find_board_corners(const cv::Mat& gray, cv::Size pattern, std::vector<cv::Point2f>& corners);
// The same, for a picture of a job: where the picture shows a board of the size `seen` holds instead of the
// named one, `other_board` is set and the answer is false at once; a picture without the named board that
// shows a board of another size teaches `seen` that size.
bool find_board_corners(const cv::Mat& gray, cv::Size pattern, std::vector<cv::Point2f>& corners, boards_seen& seen,
                        bool& other_board);

std::string debug_image_path(const std::string& prefix, int camera_position, int frame_index);

}  // namespace calib
}  // namespace qvs
