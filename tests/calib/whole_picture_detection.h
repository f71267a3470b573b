/*
 * corner_candidates blurs the picture, takes the pixelwise maximum of ring_response over the
 * shared radii, keeps 7×7 local maxima with enough surrounding response, and returns their
 * weighted centroids as (column, row). features turns each candidate into a checker feature: two
 * dominant gradient orientations, two edge directions and a subpixel corner from least squares on
 * gradient outer products, and the best template_score over three window sizes. The radii, sector
 * margin, line band, ratio, parallel, score and duplicate limits all come from qvs::calib, so the
 * engine's values apply here too. Candidates flow straight into features, and the order in which
 * they arrive decides which of two near duplicates survives.
 */
#pragma once
// The corner candidates and checker features computed the plain way, from maps of the whole picture: the
// response of every radius over the whole picture in 64 bits, and the picture, its Scharr derivatives,
// their magnitude and angle as 64-bit pictures. The engine works in bands and small patches instead; these
// are what it must agree with, value for value.

#include "camera_model.h"
#include "checker_features.h"
#include "corner_candidates.h"
#include "result_codes.h"

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace whole_picture {

using qvs::pi;

// All window bounds go through this, so they round half away from zero the way round_half_away
// does.
inline int round_int(double v) { return static_cast<int>(qvs::calib::round_half_away(v)); }

// Samples 16 points on a circle of radius r at 22.5° steps, with offsets rounded; for r = 4, k = 1
// gives (4, 2). Replicated padding of r keeps every sample inside the padded picture, which is why
// samples are read at y + r + dy.
inline cv::Mat ring_response(const cv::Mat& f, int r) {
    const int w = f.cols, h = f.rows;
    cv::Mat padded, box, local, t(h, w, CV_32F);
    cv::copyMakeBorder(f, padded, r, r, r, r, cv::BORDER_REPLICATE);
    cv::boxFilter(f, box, CV_32F, cv::Size(2 * r + 1, 2 * r + 1));
    cv::filter2D(f, local, CV_32F, qvs::calib::make_local_mean_kernel());
    int dx[16], dy[16];
    for (int k = 0; k < 16; ++k) {
        dx[k] = round_int(r * std::cos(k * pi / 8.0));
        dy[k] = round_int(r * std::sin(k * pi / 8.0));
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s[16];
            for (int k = 0; k < 16; ++k) s[k] = padded.at<float>(y + r + dy[k], x + r + dx[k]);
            // sr adds, for four axis pairs, |sum of an opposite pair minus sum of the
            // perpendicular pair|. dr adds |difference across each opposite pair|, which penalises
            // plain edges. Example: samples 0–3 and 8–11 at 255 and the rest at 0 give sr = 4 ×
            // 510 = 2040 and dr = 0.
            const float sr = std::fabs(s[0] + s[8] - s[4] - s[12]) + std::fabs(s[1] + s[9] - s[5] - s[13]) +
                             std::fabs(s[2] + s[10] - s[6] - s[14]) + std::fabs(s[3] + s[11] - s[7] - s[15]);
            const float dr = std::fabs(s[0] - s[8]) + std::fabs(s[1] - s[9]) + std::fabs(s[2] - s[10]) +
                             std::fabs(s[3] - s[11]) + std::fabs(s[4] - s[12]) + std::fabs(s[5] - s[13]) +
                             std::fabs(s[6] - s[14]) + std::fabs(s[7] - s[15]);
            // Subtracts 16 times the gap between the (2r+1)-square box mean and the local-mean
            // kernel's value, then keeps only responses above 32.
            const float q = sr - dr - 16.0f * std::fabs(box.at<float>(y, x) - local.at<float>(y, x));
            t.at<float>(y, x) = q > 32.0f ? q : 0.0f;
        }
    // strong marks nonzero responses. Dilating it with a 3×3 ring that leaves out the centre marks
    // pixels having a nonzero 8-neighbour, and the AND then drops isolated single pixels. The
    // result is zero everywhere else.
    cv::Mat strong, neighbour, kept, out = cv::Mat::zeros(h, w, CV_64F);
    cv::compare(t, 0.0, strong, cv::CMP_NE);
    const cv::Mat ring = (cv::Mat_<unsigned char>(3, 3) << 1, 1, 1, 1, 0, 1, 1, 1, 1);
    cv::dilate(strong, neighbour, ring, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::bitwise_and(strong, neighbour, strong);
    t.convertTo(kept, CV_64F);
    kept.copyTo(out, strong);
    return out;
}

inline std::vector<cv::Point2d> corner_candidates(const cv::Mat& picture) {
    cv::Mat blurred, f, combined, dilated;
    // A 5×5 Gaussian with sigma 1 is applied before the ring sums.
    cv::GaussianBlur(picture, blurred, cv::Size(5, 5), 1.0, 1.0);
    blurred.convertTo(f, CV_32F);
    for (int r : qvs::calib::corner_ring_radii) {
        const cv::Mat resp = ring_response(f, r);
        if (combined.empty())
            combined = resp;
        else
            cv::max(combined, resp, combined);
    }
    // A 7×7 dilation gives each pixel its neighbourhood maximum. A pixel passes when it equals
    // that maximum and is at least 32, so a flat plateau can yield several candidates.
    cv::dilate(combined, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    std::vector<cv::Point2d> out;
    for (int y = 0; y < combined.rows; ++y)
        for (int x = 0; x < combined.cols; ++x) {
            const double v = combined.at<double>(y, x);
            if (!(v >= 32.0 && v == dilated.at<double>(y, x))) continue;
            // The centroid is taken over an 11×11 window clipped at the borders and weighted by
            // the response. A total weight below 800 rejects the peak; for example, a lone 100
            // with zero neighbours fails.
            double s = 0, sx = 0, sy = 0;
            for (int wy = std::max(y - 5, 0); wy < std::min(y + 6, combined.rows); ++wy)
                for (int wx = std::max(x - 5, 0); wx < std::min(x + 6, combined.cols); ++wx) {
                    s += combined.at<double>(wy, wx);
                    sx += wx * combined.at<double>(wy, wx);
                    sy += wy * combined.at<double>(wy, wx);
                }
            if (s >= 800.0) out.emplace_back(sx / s, sy / s);
        }
    return out;
}

// The window has half-width w around q and is clipped to the picture. s0 and s1 are signed
// distances from the lines through q along d0 and d1. Pixels clearly on one side of both lines
// fall into four sectors, and pixels within sector_margin of either line belong to none.
inline double template_score(const cv::Mat& g, const cv::Mat& m, const Eigen::Vector2d& q, const Eigen::Vector2d& d0,
                             const Eigen::Vector2d& d1, double w) {
    const int x0 = std::max(round_int(q.x() - w), 0), x1 = std::min(round_int(q.x() + w + 1), g.cols);
    const int y0 = std::max(round_int(q.y() - w), 0), y1 = std::min(round_int(q.y() + w + 1), g.rows);
    const int n = std::max(x1 - x0, 0) * std::max(y1 - y0, 0);
    const double t0 = std::atan2(d0.y(), d0.x()), t1 = std::atan2(d1.y(), d1.x());
    const double c0 = std::cos(t0), s0n = std::sin(t0), c1 = std::cos(t1), s1n = std::sin(t1);
    const double norm = 1.0 / std::sqrt(2.0 * pi);
    double ksum[4] = {0, 0, 0, 0}, kg[4] = {0, 0, 0, 0};
    double sum_t = 0, sum_tt = 0, sum_m = 0, sum_mm = 0, sum_tm = 0;
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) {
            const double dx = col - q.x(), dy = row - q.y();
            const double s0 = dy * c0 - dx * s0n, s1 = dy * c1 - dx * s1n;
            // The Gaussian weight exp(-2 r²/w²)/√(2π) narrows along with w.
            const double e = std::exp(-2.0 * (dx * dx + dy * dy) / (w * w)) * norm;
            int sector = -1;
            if (s0 <= -qvs::calib::sector_margin && s1 <= -qvs::calib::sector_margin)
                sector = 0;
            else if (s0 >= qvs::calib::sector_margin && s1 >= qvs::calib::sector_margin)
                sector = 1;
            else if (s0 <= -qvs::calib::sector_margin && s1 >= qvs::calib::sector_margin)
                sector = 2;
            else if (s0 >= qvs::calib::sector_margin && s1 <= -qvs::calib::sector_margin)
                sector = 3;
            if (sector >= 0) {
                ksum[sector] += e;
                kg[sector] += e * g.at<double>(row, col);
            }
            // The template is +1 inside the line band of either line and -1 elsewhere, and it is
            // correlated with the gradient magnitude m.
            const double k0 = (s0 * s0 < qvs::calib::line_band_sq || s1 * s1 < qvs::calib::line_band_sq) ? 1.0 : -1.0;
            const double mv = m.at<double>(row, col);
            sum_t += k0;
            sum_tt += k0 * k0;
            sum_m += mv;
            sum_mm += mv * mv;
            sum_tm += k0 * mv;
        }
    const double nn = n;
    const double mt = sum_t / nn, mm = sum_m / nn;
    const double st = std::sqrt(sum_tt / nn - mt * mt), sm = std::sqrt(sum_mm / nn - mm * mm);
    // A constant template, a constant magnitude, or an empty window (0/0) returns NaN. Callers
    // test score > best, which is never true for NaN.
    if (!(st > 0.0) || !(sm > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const double c = (sum_tm - nn * mt * mm) / (st * sm) / (nn - 1.0);
    double mean[4];
    for (int k = 0; k < 4; ++k) mean[k] = kg[k] / ksum[k];
    const double mu = (mean[0] + mean[1] + mean[2] + mean[3]) / 4.0;
    // z1 is the smallest margin by which sectors 0 and 1 lie above the mean and sectors 2 and 3
    // below it; z2 is the same for the opposite polarity. Example: means 200, 200, 50, 50 give mu
    // 125, z1 = 75 and z2 = -75. The contrast is then weighted by the positive part of the
    // correlation.
    const double z1 = std::min({mean[0] - mu, mean[1] - mu, mu - mean[2], mu - mean[3]});
    const double z2 = std::min({mu - mean[0], mu - mean[1], mean[2] - mu, mean[3] - mu});
    return std::max({z1, z2, 0.0}) * std::max(c, 0.0);
}

// Eigen orders singular values from largest to smallest, so column 1 of V is the direction along
// which the accumulated gradients vary least.
inline Eigen::Vector2d smaller_direction(const Eigen::Matrix2d& a) {
    Eigen::JacobiSVD<Eigen::Matrix2d> svd(a, Eigen::ComputeFullV);
    return svd.matrixV().col(1);
}

inline std::vector<qvs::calib::checker_feature> features(const cv::Mat& picture,
                                                         const std::vector<cv::Point2d>& candidates) {
    using namespace qvs::calib;
    cv::Mat g, gx, gy, m, a;
    picture.convertTo(g, CV_64F);
    cv::Scharr(g, gx, CV_64F, 1, 0);
    cv::Scharr(g, gy, CV_64F, 0, 1);
    // The last argument false makes the angles come out in radians.
    cv::cartToPolar(gx, gy, m, a, false);
    const int width = picture.cols, height = picture.rows;
    const double inv = 1.0 / (255.0 * 255.0);
    std::vector<checker_feature> out;
    for (const cv::Point2d& cand : candidates) {
        const auto peaks = histogram_peaks(orientation_histogram(cand, m, a));
        // Needs two peaks of similar strength that are not nearly parallel.
        if (peaks.size() < 2) continue;
        const Eigen::Vector2d p0(peaks[0].dir_x, peaks[0].dir_y), p1(peaks[1].dir_x, peaks[1].dir_y);
        if (peaks[0].strength > qvs::calib::peak_ratio_limit * peaks[1].strength ||
            std::fabs(p0.dot(p1)) > qvs::calib::parallel_limit)
            continue;
        Eigen::Matrix2d bm = Eigen::Matrix2d::Zero(), a0 = Eigen::Matrix2d::Zero(), a1 = Eigen::Matrix2d::Zero();
        Eigen::Vector2d bv = Eigen::Vector2d::Zero();
        // Over an 11×11 window, bm and bv build the normal equations for the point q that
        // minimises Σ (gᵀ(p − q))², each gradient scaled by 1/255².
        for (int row = std::max(round_int(cand.y - 5), 0); row < std::min(round_int(cand.y + 6), height); ++row)
            for (int col = std::max(round_int(cand.x - 5), 0); col < std::min(round_int(cand.x + 6), width); ++col) {
                const Eigen::Vector2d gr(gx.at<double>(row, col), gy.at<double>(row, col));
                const Eigen::Matrix2d ggt = gr * gr.transpose() * inv;
                bm += ggt;
                bv += ggt * Eigen::Vector2d(col, row);
                const double ms = 0.25 * m.at<double>(row, col) / 255.0;
                // A gradient counts toward a0 when |g·p0| < |g|/4, meaning it is nearly
                // perpendicular to p0, and when |g| > 25.5. a1 uses p1 in the same way.
                if (ms > std::fabs(gr.dot(p0)) / 255.0 && ms > 0.025) a0 += ggt;
                if (ms > std::fabs(gr.dot(p1)) / 255.0 && ms > 0.025) a1 += ggt;
            }
        const Eigen::Vector2d d0 = smaller_direction(a0), d1 = smaller_direction(a1);
        if (std::fabs(d0.dot(d1)) > qvs::calib::parallel_limit) continue;
        // An SVD solve still returns a least-squares q when bm is singular. A q outside the
        // picture discards the candidate.
        const Eigen::Vector2d q = bm.jacobiSvd(Eigen::ComputeFullU | Eigen::ComputeFullV).solve(bv);
        if (!(q.x() >= 0 && q.x() < width && q.y() >= 0 && q.y() < height)) continue;
        double best = 0.0;
        // best starts at 0, so NaN scores and scores of zero or below never raise it.
        for (double w : {4.0, 8.0, 12.0}) {
            const double score = template_score(g, m, q, d0, d1, w);
            if (score > best) best = score;
        }
        if (best < qvs::calib::score_floor) continue;
        bool near = false;
        // Each new feature is checked against every feature already accepted, so the first of two
        // close candidates wins.
        for (const checker_feature& f : out)
            near = near ||
                   (f.x - q.x()) * (f.x - q.x()) + (f.y - q.y()) * (f.y - q.y()) < qvs::calib::duplicate_distance_sq;
        if (near) continue;
        out.push_back({q.x(), q.y(), d0.x(), d0.y(), d1.x(), d1.y()});
    }
    return out;
}

}  // namespace whole_picture
