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

// picture: the grey picture the candidates were found in.
std::vector<checker_feature> detect_features(const cv::Mat& picture, const std::vector<cv::Point2d>& candidates);
// magnitude and angle: 64-bit pictures of the gradient.
orientation_bins orientation_histogram(const cv::Point2d& point, const cv::Mat& magnitude, const cv::Mat& angle);
orientation_bins smooth_histogram(const orientation_bins& bins);
std::vector<orientation_peak> histogram_peaks(const orientation_bins& bins);

}  // namespace calib
}  // namespace qvs
