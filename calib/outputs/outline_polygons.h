#pragma once
// Outline polygons: the convex outline of each camera's mask as 128 directions of the rig, widened
// slightly and stored as fixed-point integers.

#include "camera_model.h"

#include <opencv2/core.hpp>

#include <vector>

namespace qvs {
namespace calib {

constexpr int outline_points = 128;

// 8-bit matrix: 1 where the picture is above 0, else 0.
cv::Mat binarise_mask(const cv::Mat& gray);
// 8-bit matrix: 1 where the 3 x 3 neighbourhood (outside the picture counts as 0) holds 1 to 8 mask
// pixels, so the last mask pixels and the first outside ones along every edge of the mask.
cv::Mat mask_boundary(const cv::Mat& binary);
// The boundary's pixels row by row, left to right (x = column, y = row).
std::vector<cv::Point> boundary_points(const cv::Mat& boundary);
// Monotone chain from the point of smallest x (largest y among those); collinear points dropped.
std::vector<cv::Point2d> convex_hull(std::vector<cv::Point> points);
// Hull of the mask's boundary in picture pixels, of at most 128 points: while it has more the mask
// is halved (and replaced by its reduced form) and the hull found again.
std::vector<cv::Point2d> outline_hull(cv::Mat& binary);
std::vector<cv::Point2d> drop_repeated_points(const std::vector<cv::Point2d>& polygon);
// Halves the longest edge (the closing edge first among equals) until there are 128 points;
// the polygon holds 1 to 128 points.
image_points resample_polygon_128(std::vector<cv::Point2d> polygon);
void normalise_rows(world_points& m);
// Moves every direction by arctan 0.0625 across the outline, away from its inside.
void widen_outline(world_points& p);
// v x 2^24 rounded half away from zero.
void quantise_2p24(world_points& m);

}  // namespace calib
}  // namespace qvs
