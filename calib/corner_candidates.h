#pragma once
// Checker corner candidates: a ring-sample saddle response at four radii, its local maxima and
// their weighted centroids.

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace qvs {
namespace calib {

constexpr std::array<int, 4> corner_ring_radii{5, 7, 9, 13};

// Work matrices of one ring radius, kept between pictures.
struct corner_scale_state {
    cv::Mat padded;
    cv::Mat box_mean;
    cv::Mat local_mean;
    cv::Mat thresholded;
    cv::Mat strong;     // strong pixels, then those with a strong neighbour
    cv::Mat neighbour;  // pixels with a strong neighbour
    cv::Mat kept;
    cv::Mat response;  // 64-bit result
    cv::Mat local_mean_kernel;  // mean of the five-pixel cross; shared by the four radii
};

struct corner_detector_state {
    cv::Mat blurred;
    cv::Mat float_picture;
    cv::Mat combined;
    cv::Mat dilated;
    cv::Mat maxima;
    std::array<corner_scale_state, 4> scales;
};

// The 3 x 3 kernel with 0.2 at the centre and its four edge neighbours.
cv::Mat make_local_mean_kernel();
// Gives every scale of the state the one kernel.
void share_local_mean_kernel(corner_detector_state& state);

std::vector<cv::Point2d> detect_corner_candidates(const cv::Mat& picture, corner_detector_state& state);
// float picture -> 64-bit response of the same size.
const cv::Mat& corner_response(const cv::Mat& float_picture, int radius, corner_scale_state& state);
std::vector<cv::Point> local_maxima(const cv::Mat& response, corner_detector_state& state);

}  // namespace calib
}  // namespace qvs
