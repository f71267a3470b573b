#pragma once
// Checker features: corner candidates verified by two gradient orientations, two straight edges and
// alternating sectors, with a sub-pixel position and the directions of the two edge lines.

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace qvs {
namespace calib {

struct checker_feature {
    double x = 0.0, y = 0.0;
    double dir0_x = 0.0, dir0_y = 0.0;  // each direction holds up to its sign
    double dir1_x = 0.0, dir1_y = 0.0;
};

struct orientation_peak {
    double dir_x = 0.0, dir_y = 0.0;
    double strength = 0.0;
};

using orientation_bins = std::array<double, 32>;

// A candidate's acceptance, shared with the tests' independent whole-picture detector: its strongest
// gradient orientation at most peak_ratio_limit times its second, the two orientations and the two edge
// lines no more parallel than parallel_limit (|cos|), a template score of at least score_floor, and no
// accepted feature closer than sqrt(duplicate_distance_sq) pixels.
constexpr double peak_ratio_limit = 10.0;
constexpr double parallel_limit = 0.85;
constexpr double score_floor = 5.1;
constexpr double duplicate_distance_sq = 16.0;

// The verification's template around a candidate: a pixel lies in one of the four sectors when its
// signed distances to both edge lines are at least sector_margin away from them, and on a line when
// either squared distance is below line_band_sq. Shared with the tests' independent whole-picture detector.
constexpr double sector_margin = 0.1;
constexpr double line_band_sq = 2.25;

// picture: the grey picture the candidates were found in.
std::vector<checker_feature> detect_features(const cv::Mat& picture, const std::vector<cv::Point2d>& candidates);
// magnitude and angle: 64-bit pictures of the gradient.
orientation_bins orientation_histogram(const cv::Point2d& point, const cv::Mat& magnitude, const cv::Mat& angle);
orientation_bins smooth_histogram(const orientation_bins& bins);
std::vector<orientation_peak> histogram_peaks(const orientation_bins& bins);

}  // namespace calib
}  // namespace qvs
