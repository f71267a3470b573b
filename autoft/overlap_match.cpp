// Feature matching between the renderings of two neighbouring sensors.
#include "auto_fine_tuning.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <iostream>

namespace qvs {

int match_overlap(const strip_rect& a_rect, cv::Mat a_descriptors, const std::vector<cv::KeyPoint>& a_keypoints,
                  const strip_rect& b_rect, cv::Mat b_descriptors, const std::vector<cv::KeyPoint>& b_keypoints,
                  std::vector<cv::DMatch>& kept, double tolerance, double* dx, double* dy) {
    if (b_keypoints.size() < 4 || a_keypoints.size() < 4 || a_descriptors.rows < 4 || b_descriptors.rows < 4) {
        stitch_say("feature points less than 4\n");
        *dx = 0;
        *dy = 0;
        return -1;
    }
    // Canvas positions exactly as the offset test forms them.
    auto canvas = [](const strip_rect& r, const cv::KeyPoint& k) {
        return std::pair<float, float>(float(r.x) + k.pt.x, float(r.y) + k.pt.y);
    };
    // A query can only be kept when some keypoint of B lies within the tolerance of it, since
    // its nearest match must. Matching only those queries gives the same kept matches in the
    // same order, without comparing descriptors that the offset test would throw away.
    std::vector<std::pair<float, float>> b_sorted;
    b_sorted.reserve(b_keypoints.size());
    for (const cv::KeyPoint& k : b_keypoints) b_sorted.push_back(canvas(b_rect, k));
    std::sort(b_sorted.begin(), b_sorted.end());
    std::vector<int> queries;
    const int a_count = std::min(int(a_keypoints.size()), a_descriptors.rows);
    for (int q = 0; q < a_count; ++q) {
        const std::pair<float, float> pa = canvas(a_rect, a_keypoints[size_t(q)]);
        auto it = std::lower_bound(b_sorted.begin(), b_sorted.end(),
                                   std::pair<float, float>(float(double(pa.first) - tolerance - 1), -INFINITY));
        for (; it != b_sorted.end() && double(pa.first) - double(it->first) >= -tolerance; ++it)
            if (std::fabs(double(pa.first) - double(it->first)) <= tolerance &&
                std::fabs(double(pa.second) - double(it->second)) <= tolerance) {
                queries.push_back(q);
                break;
            }
    }
    std::vector<std::vector<cv::DMatch>> knn;
    if (!queries.empty()) {
        cv::Mat subset(int(queries.size()), a_descriptors.cols, a_descriptors.type());
        for (size_t i = 0; i < queries.size(); ++i) a_descriptors.row(queries[i]).copyTo(subset.row(int(i)));
        cv::BFMatcher matcher(cv::NORM_L2, false);
        matcher.knnMatch(subset, b_descriptors, knn, 2);
    }
    *dx = 0;
    *dy = 0;
    for (std::vector<cv::DMatch>& pair : knn) {
        if (pair.size() < 2) continue;
        for (cv::DMatch& m : pair)
            if (m.queryIdx >= 0 && size_t(m.queryIdx) < queries.size()) m.queryIdx = queries[size_t(m.queryIdx)];
        const cv::DMatch& m0 = pair[0];
        const cv::DMatch& m1 = pair[1];
        if (m0.queryIdx < 0 || size_t(m0.queryIdx) >= a_keypoints.size() || m0.trainIdx < 0 ||
            size_t(m0.trainIdx) >= b_keypoints.size())
            continue;
        const std::pair<float, float> pa = canvas(a_rect, a_keypoints[size_t(m0.queryIdx)]);
        const std::pair<float, float> pb = canvas(b_rect, b_keypoints[size_t(m0.trainIdx)]);
        const double ddx = double(pa.first) - double(pb.first);
        const double ddy = double(pa.second) - double(pb.second);
        if (0.6 * double(m1.distance) > double(m0.distance) && std::fabs(ddx) <= tolerance &&
            std::fabs(ddy) <= tolerance) {
            *dx += ddx;
            *dy += ddy;
            kept.push_back(m0);
        }
    }
    const size_t n = kept.size();
    if (n <= 2) {
        stitch_say("points matches less than 2\n");
        *dx = 0;
        *dy = 0;
        return -1;
    }
    *dx /= double(n);
    *dy /= double(n);
    return 0;
}

}  // namespace qvs
