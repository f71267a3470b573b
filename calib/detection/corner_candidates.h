#pragma once
// Checker corner candidates: a ring-sample saddle response at four radii, its local maxima and
// their weighted centroids.

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace qvs {
namespace calib {

constexpr std::array<int, 4> corner_ring_radii{5, 7, 9, 13};

// Work matrices of one ring radius over one band of rows. Each is the storage under a matrix of exactly
// the band's size (see band_matrix in the source), kept so that later bands and pictures reuse it.
struct corner_band_work {
    cv::Mat padded;
    cv::Mat box_mean;
    cv::Mat local_mean;
    cv::Mat thresholded;
    cv::Mat strong;
    cv::Mat neighbour;
    cv::Mat response;
};

struct corner_scale_state {
    cv::Mat local_mean_kernel;  // mean of the five-pixel cross; shared by the four radii
    cv::Mat response;           // 64-bit result of corner_response on a whole picture
    corner_band_work work;      // corner_response's own, used on a whole picture as one band
};

// Work matrices of the detector, kept between pictures. The detector works through a picture in bands
// of rows, so they hold one band and the rows its filters reach, never the whole picture.
struct corner_detector_state {
    int band_rows = 0;  // rows per band; 0 gives bands of about a quarter of a million pixels
    cv::Mat blurred;
    cv::Mat float_picture;
    corner_band_work work;  // one radius at a time
    cv::Mat combined;       // the largest response over the radii, 32-bit: every response value is a float
    cv::Mat dilated;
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
