// Feature matching between the renderings of two neighbouring sensors: the offsets export's
// window about zero offset, and the joint tuning's wide match of a whole seam band and narrow
// window about the offset the wide one found.
#include "auto_fine_tuning.h"
#include "joint_fine_tuning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <utility>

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

namespace qvs {

namespace {
// Least-squares offset through the given matches; false when they do not pin it down.
bool fit_seam_offset(const std::vector<std::array<double, 4>>& m, const std::vector<size_t>& use, seam_offset& out) {
    if (use.size() < 3) return false;
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d rx = Eigen::Vector3d::Zero(), ry = Eigen::Vector3d::Zero();
    for (size_t i : use) {
        const Eigen::Vector3d row(1, m[i][0], m[i][1]);
        normal += row * row.transpose();
        rx += row * m[i][2];
        ry += row * m[i][3];
    }
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(normal);
    if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-12)) return false;
    const Eigen::Vector3d cx = ldlt.solve(rx), cy = ldlt.solve(ry);
    if (!cx.allFinite() || !cy.allFinite()) return false;
    for (int k = 0; k < 3; ++k) {
        out.c[k] = cx[k];
        out.c[3 + k] = cy[k];
    }
    return true;
}
}  // namespace

seam_matching match_seam_bands(const std::vector<cv::KeyPoint>& a_keypoints, const cv::Mat& a_descriptors,
                               const std::vector<cv::KeyPoint>& b_keypoints, const cv::Mat& b_descriptors,
                               double tolerance) {
    seam_matching out;
    const int a_count = std::min(int(a_keypoints.size()), a_descriptors.rows);
    const int b_count = std::min(int(b_keypoints.size()), b_descriptors.rows);
    if (a_count < 4 || b_count < 4) return out;
    std::vector<std::vector<cv::DMatch>> knn;
    cv::BFMatcher matcher(cv::NORM_L2, false);
    matcher.knnMatch(a_descriptors.rowRange(0, a_count), b_descriptors.rowRange(0, b_count), knn, 2);
    // Wide: every ratio-tested match over the whole band, as (x, y, dx, dy) in band pixels.
    std::vector<cv::DMatch> wide;
    std::vector<std::array<double, 4>> m;
    for (const std::vector<cv::DMatch>& pair : knn) {
        if (pair.size() < 2) continue;
        if (!(0.6 * double(pair[1].distance) > double(pair[0].distance))) continue;
        const cv::Point2f pa = a_keypoints[size_t(pair[0].queryIdx)].pt, pb = b_keypoints[size_t(pair[0].trainIdx)].pt;
        wide.push_back(pair[0]);
        m.push_back({double(pa.x), double(pa.y), double(pb.x) - double(pa.x), double(pb.y) - double(pa.y)});
    }
    out.wide = int(wide.size());
    // A consensus of three matches at a time, drawn in a fixed order so that every run gives the
    // same bytes; a match agrees within half the tolerance, or a pixel at least.
    const double agree = std::max(1.0, tolerance / 2);
    std::vector<size_t> best;
    if (m.size() >= 8) {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state](size_t n) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return size_t(state % n);
        };
        std::vector<size_t> inliers;
        for (int trial = 0; trial < 300; ++trial) {
            const size_t i = next(m.size()), j = next(m.size()), k = next(m.size());
            if (i == j || j == k || i == k) continue;
            seam_offset trial_fit;
            if (!fit_seam_offset(m, {i, j, k}, trial_fit)) continue;
            inliers.clear();
            for (size_t q = 0; q < m.size(); ++q)
                if (std::fabs(m[q][2] - trial_fit.x(m[q][0], m[q][1])) <= agree &&
                    std::fabs(m[q][3] - trial_fit.y(m[q][0], m[q][1])) <= agree)
                    inliers.push_back(q);
            if (inliers.size() > best.size()) best = inliers;
        }
    }
    // Trusted only when clearly more than chance agrees.
    if (best.size() >= 8 && fit_seam_offset(m, best, out.offset)) {
        out.offset.fitted = true;
        out.offset.support = int(best.size());
    } else {
        out.offset = seam_offset{};
    }
    // How often the window about the offset holds two points of b alike (and not one point found
    // twice at two scales) for a point of a: a pattern repeating finer than the window.
    std::vector<std::pair<float, int>> b_by_x;
    b_by_x.reserve(size_t(b_count));
    for (int j = 0; j < b_count; ++j) b_by_x.emplace_back(b_keypoints[size_t(j)].pt.x, j);
    std::sort(b_by_x.begin(), b_by_x.end());
    std::vector<std::pair<double, int>> near;
    for (int q = 0; q < a_count; ++q) {
        const cv::Point2f pa = a_keypoints[size_t(q)].pt;
        const double cx = double(pa.x) + out.offset.x(pa.x, pa.y), cy = double(pa.y) + out.offset.y(pa.x, pa.y);
        near.clear();
        auto it = std::lower_bound(b_by_x.begin(), b_by_x.end(), std::pair<float, int>(float(cx - tolerance), -1));
        for (; it != b_by_x.end() && double(it->first) <= cx + tolerance; ++it) {
            const cv::Point2f pb = b_keypoints[size_t(it->second)].pt;
            if (std::fabs(double(pb.y) - cy) > tolerance) continue;
            near.emplace_back(cv::norm(a_descriptors.row(q), b_descriptors.row(it->second), cv::NORM_L2), it->second);
        }
        if (near.empty()) continue;
        ++out.queries;
        const auto best = std::min_element(near.begin(), near.end());
        const cv::Point2f pbest = b_keypoints[size_t(best->second)].pt;
        double second = INFINITY;
        for (const auto& c : near) {
            const cv::Point2f pb = b_keypoints[size_t(c.second)].pt;
            if (std::hypot(double(pb.x) - double(pbest.x), double(pb.y) - double(pbest.y)) > 1.5)
                second = std::min(second, c.first);
        }
        if (0.8 * second <= best->first) ++out.repeats;
    }
    // Narrow: the ratio-tested matches within the tolerance of the offset found.
    for (size_t q = 0; q < m.size(); ++q)
        if (std::fabs(m[q][2] - out.offset.x(m[q][0], m[q][1])) <= tolerance &&
            std::fabs(m[q][3] - out.offset.y(m[q][0], m[q][1])) <= tolerance)
            out.kept.push_back(wide[q]);
    return out;
}

}  // namespace qvs
