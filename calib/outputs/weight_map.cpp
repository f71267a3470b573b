#include "weight_map.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace qvs {
namespace calib {

weight_map make_weight_map(const cv::Mat& gray) {
    // A ring of zeros makes the picture's surroundings count as outside the mask; the threshold writes
    // straight inside it.
    cv::Mat framed(gray.rows + 2, gray.cols + 2, CV_8UC1, cv::Scalar(0));
    cv::Mat inside = framed(cv::Rect(1, 1, gray.cols, gray.rows));
    cv::threshold(gray, inside, 128, 255, cv::THRESH_BINARY);
    cv::Mat distance;
    cv::distanceTransform(framed, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    weight_map map;
    map.distance = distance(cv::Rect(1, 1, gray.cols, gray.rows));
    double largest = 0.0;
    cv::minMaxLoc(map.distance, nullptr, &largest);
    map.dmax = std::max(1.0, largest);
    return map;
}

}  // namespace calib
}  // namespace qvs
