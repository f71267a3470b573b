// Feature matching between the renderings of two neighbouring sensors.
#include "auto_fine_tuning.h"

#include <cmath>
#include <iostream>

namespace qvs {

int match_overlap(const strip_rect& a_rect, cv::Mat a_descriptors, const std::vector<cv::KeyPoint>& a_keypoints,
                  const strip_rect& b_rect, cv::Mat b_descriptors, const std::vector<cv::KeyPoint>& b_keypoints,
                  std::vector<cv::DMatch>& kept, double tolerance, double* dx, double* dy) {
    if (b_keypoints.size() < 4 || a_keypoints.size() < 4 || a_descriptors.rows < 4 || b_descriptors.rows < 4) {
        std::cout << "feature points less than " << 4 << std::endl;
        *dx = 0;
        *dy = 0;
        return -1;
    }
    cv::BFMatcher matcher(cv::NORM_L2, false);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(a_descriptors, b_descriptors, knn, 2);
    *dx = 0;
    *dy = 0;
    for (const std::vector<cv::DMatch>& pair : knn) {
        if (pair.size() < 2) continue;
        const cv::DMatch& m0 = pair[0];
        const cv::DMatch& m1 = pair[1];
        if (m0.queryIdx < 0 || size_t(m0.queryIdx) >= a_keypoints.size() || m0.trainIdx < 0 ||
            size_t(m0.trainIdx) >= b_keypoints.size())
            continue;
        const cv::Point2f& pa = a_keypoints[size_t(m0.queryIdx)].pt;
        const cv::Point2f& pb = b_keypoints[size_t(m0.trainIdx)].pt;
        const float ax = float(a_rect.x) + pa.x, ay = float(a_rect.y) + pa.y;
        const float bx = float(b_rect.x) + pb.x, by = float(b_rect.y) + pb.y;
        const double ddx = double(ax) - double(bx);
        const double ddy = double(ay) - double(by);
        if (0.6 * double(m1.distance) > double(m0.distance) && std::fabs(ddx) <= tolerance &&
            std::fabs(ddy) <= tolerance) {
            *dx += ddx;
            *dy += ddy;
            kept.push_back(m0);
        }
    }
    const size_t n = kept.size();
    if (n <= 2) {
        std::cout << "points matches less than " << 2 << std::endl;
        *dx = 0;
        *dy = 0;
        return -1;
    }
    *dx /= double(n);
    *dy /= double(n);
    return 0;
}

}  // namespace qvs
