#pragma once
// The blend weight of a mask pixel: its Euclidean distance to the nearest pixel outside the mask
// (the picture's surroundings count as outside), scaled so the farthest pixel weighs 1023.

#include <opencv2/core.hpp>

#include <cstdint>

namespace qvs {
namespace calib {

struct weight_map {
    cv::Mat distance;   // CV_32F, the mask's size
    double dmax = 1.0;  // the largest distance, at least 1
};

// From an 8-bit gray mask: pixels above 128 belong to the mask.
weight_map make_weight_map(const cv::Mat& gray);
// The same into a map whose picture is reused when it has the mask's size already.
void make_weight_map(const cv::Mat& gray, weight_map& map);

// trunc(d x 1023 / dmax + 0.5): 0..1023 for 0 <= d <= dmax.
inline uint32_t blend_weight(float d, double dmax) {
    return static_cast<uint32_t>(static_cast<double>(d) * 1023.0 / dmax + 0.5);
}

}  // namespace calib
}  // namespace qvs
