/*
 * Checks each corner candidate as a checker corner and refines it to a sub-pixel point with two
 * edge directions. For each candidate, detect_features first builds a smoothed 32-bin
 * gradient-orientation histogram and needs two distinct, non-parallel peaks. It then fits two edge
 * directions and a least-squares corner point from an 11-by-11 gradient window. It scores that
 * point with template_score at three half-widths and keeps it only above a floor and at least 4
 * pixels from every feature already accepted, so candidate order decides which of two close points
 * survives.
 */
#include "checker_features.h"

#include "camera_model.h"
#include "result_codes.h"

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace qvs {
namespace calib {

namespace {

// Standard normal density at circular bin distances 0..16, nine significant digits.
constexpr double smoothing_weights[17] = {
    0.39894228,      0.241970725,     0.0539909665,    0.00443184841,   0.000133830226,  1.48671951e-06,
    6.07588285e-09,  9.13472041e-12,  5.05227108e-15,  1.02797736e-18,  7.69459863e-23,  2.11881925e-27,
    2.14638374e-32,  7.99882776e-38,  1.09660656e-43,  5.53070955e-50,  1.02616307e-56,
};

// Candidates whose strongest orientation peak is more than ten times the second are dropped; peaks
// 120 and 11 fail, 120 and 12 pass.
constexpr double peak_ratio_limit = 10.0;
// Largest |cos| allowed between two directions, peaks or fitted edges; above 0.85, about 32
// degrees apart or less, the pair counts as parallel.
constexpr double parallel_limit = 0.85;
// The best template score over the three half-widths must reach this, or the candidate is dropped.
constexpr double score_floor = 5.1;
// Squared radius: a new point closer than 4 pixels to an accepted feature counts as a duplicate.
constexpr double duplicate_distance_sq = 16.0;

// Truncates toward zero, so the histogram window edges differ from the rounded windows used
// elsewhere.
int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }
int round_int(double v) { return static_cast<int>(round_half_away(v)); }

// Accepted features binned by 4-pixel cells, for the minimum-distance test.
class feature_bins {
public:
    // The 4-pixel cells match the 4-pixel duplicate radius, so any feature nearer than 4 pixels
    // lies in the 3-by-3 block of cells around the query; x 7.9 is cell 1 and x 11.8 is cell 2,
    // 3.9 apart and adjacent.
    bool near_any(double x, double y, const std::vector<checker_feature>& f) const {
        const long cx = cell(x), cy = cell(y);
        for (long i = cx - 1; i <= cx + 1; ++i)
            for (long j = cy - 1; j <= cy + 1; ++j) {
                auto it = bins_.find(key(i, j));
                if (it == bins_.end()) continue;
                for (std::size_t k : it->second) {
                    double dx = f[k].x - x, dy = f[k].y - y;
                    if (dx * dx + dy * dy < duplicate_distance_sq) return true;
                }
            }
        return false;
    }
    // k is an index into the caller's feature vector, which near_any later reads through f, so the
    // two must stay in step.
    void add(double x, double y, std::size_t k) { bins_[key(cell(x), cell(y))].push_back(k); }

private:
    static long cell(double v) { return static_cast<long>(std::floor(v / 4.0)); }
    // Puts the cell row in the high 32 bits and the low 32 bits of the column in the low half, so
    // negative cells such as -1 beside the picture edge still get distinct keys.
    static unsigned long long key(long i, long j) {
        return (static_cast<unsigned long long>(i) << 32) ^ (static_cast<unsigned long long>(j) & 0xffffffffULL);
    }
    std::unordered_map<unsigned long long, std::vector<std::size_t>> bins_;
};

// Eigen orders singular values from largest down, so column 1 of V is the direction along which
// the tensor has least energy; its sign is arbitrary.
Eigen::Vector2d smaller_direction(const Eigen::Matrix2d& a) {
    Eigen::JacobiSVD<Eigen::Matrix2d> svd(a, Eigen::ComputeFullV);
    return svd.matrixV().col(1);
}

// Two-line template score of the corner q with edge directions d0, d1 at one half-width.
double template_score(const cv::Mat& g, const cv::Mat& m, const Eigen::Vector2d& q, const Eigen::Vector2d& d0,
                      const Eigen::Vector2d& d1, double w) {
    // The window runs from q minus w to q plus w after rounding, clipped to the picture; w 4 and
    // q.x 100.3 give columns 96 to 104, nine in all. An empty window gives n 0 and NaN spreads, so
    // the function returns NaN.
    const int x0 = std::max(round_int(q.x() - w), 0), x1 = std::min(round_int(q.x() + w + 1), g.cols);
    const int y0 = std::max(round_int(q.y() - w), 0), y1 = std::min(round_int(q.y() + w + 1), g.rows);
    const int n = std::max(x1 - x0, 0) * std::max(y1 - y0, 0);
    const double t0 = std::atan2(d0.y(), d0.x()), t1 = std::atan2(d1.y(), d1.x());
    const double c0 = std::cos(t0), s0n = std::sin(t0), c1 = std::cos(t1), s1n = std::sin(t1);
    const double norm = 1.0 / std::sqrt(2.0 * pi);
    double ksum[4] = {0, 0, 0, 0}, kg[4] = {0, 0, 0, 0};
    double sum_t = 0, sum_tt = 0, sum_m = 0, sum_mm = 0, sum_tm = 0;
    for (int row = y0; row < y1; ++row) {
        const double* gr = g.ptr<double>(row);
        const double* mr = m.ptr<double>(row);
        for (int col = x0; col < x1; ++col) {
            const double dx = col - q.x(), dy = row - q.y();
            // s0 and s1 are the signed perpendicular distances of the pixel from the lines through
            // q along d0 and d1.
            const double s0 = dy * c0 - dx * s0n, s1 = dy * c1 - dx * s1n;
            const double e = std::exp(-2.0 * (dx * dx + dy * dy) / (w * w)) * norm;
            // Pixels within 0.1 of either line join no sector. Sectors 0 and 1 lie across the
            // corner from each other, as do 2 and 3, so a checker corner has 0 and 1 of one shade
            // and 2 and 3 of the other.
            int sector = -1;
            if (s0 <= -0.1 && s1 <= -0.1) sector = 0;
            else if (s0 >= 0.1 && s1 >= 0.1) sector = 1;
            else if (s0 <= -0.1 && s1 >= 0.1) sector = 2;
            else if (s0 >= 0.1 && s1 <= -0.1) sector = 3;
            if (sector >= 0) {
                ksum[sector] += e;
                kg[sector] += e * gr[col];
            }
            // The line template is +1 within 1.5 pixels of either line and -1 elsewhere, and it is
            // correlated below with the gradient magnitudes.
            const double k0 = (s0 * s0 < 2.25 || s1 * s1 < 2.25) ? 1.0 : -1.0;
            sum_t += k0;
            sum_tt += k0 * k0;
            sum_m += mr[col];
            sum_mm += mr[col] * mr[col];
            sum_tm += k0 * mr[col];
        }
    }
    // Correlation of the standardised line template and magnitudes (population deviations, n - 1 divisor).
    const double nn = n;
    const double mt = sum_t / nn, mm = sum_m / nn;
    const double st = std::sqrt(sum_tt / nn - mt * mt), sm = std::sqrt(sum_mm / nn - mm * mm);
    if (!(st > 0.0) || !(sm > 0.0)) return std::numeric_limits<double>::quiet_NaN();  // zero spread
    const double c = (sum_tm - nn * mt * mm) / (st * sm) / (nn - 1.0);
    double mean[4];
    for (int k = 0; k < 4; ++k) mean[k] = kg[k] / ksum[k];
    const double mu = (mean[0] + mean[1] + mean[2] + mean[3]) / 4.0;
    // z1 is the margin by which sectors 0 and 1 lie above the mean and 2 and 3 below it, and z2 is
    // the reverse; sector means 200, 190, 30 and 40 give mu 115 and z1 min(85, 75, 85, 75) = 75.
    const double z1 = std::min({mean[0] - mu, mean[1] - mu, mu - mean[2], mu - mean[3]});
    const double z2 = std::min({mu - mean[0], mu - mean[1], mean[2] - mu, mean[3] - mu});
    const double z = std::max({z1, z2, 0.0});
    // Zero or positive whenever it is a number, since a negative line correlation counts as 0.
    return z * std::max(c, 0.0);
}

}  // namespace

// Circular convolution: the weight depends on the bin distance taken the short way round, so bins
// 0 and 31 are 1 apart, min(31, 32 - 31).
orientation_bins smooth_histogram(const orientation_bins& in) {
    orientation_bins out{};
    for (int i = 0; i < 32; ++i) {
        double s = 0.0;
        for (int k = 0; k < 32; ++k) {
            int d = std::abs(i - k);
            d = std::min(d, 32 - d);
            s += smoothing_weights[d] * in[k];
        }
        out[i] = s;
    }
    return out;
}

orientation_bins orientation_histogram(const cv::Point2d& p, const cv::Mat& magnitude, const cv::Mat& angle) {
    // A 20-by-20 window from the truncated point minus 10 up to, but not including, plus 10,
    // clipped to the picture.
    const int x0 = std::max(trunc_int(p.x - 10), 0), x1 = std::min(trunc_int(p.x + 10), magnitude.cols);
    const int y0 = std::max(trunc_int(p.y - 10), 0), y1 = std::min(trunc_int(p.y + 10), magnitude.rows);
    orientation_bins bins{};
    for (int row = y0; row < y1; ++row) {
        const double* m = magnitude.ptr<double>(row);
        const double* a = angle.ptr<double>(row);
        for (int col = x0; col < x1; ++col) {
            // Bins cover half a turn: angles in radians from 0 to 2 pi map to 0..64 and fmod folds
            // opposite gradients together, pi/32 per bin. A t of 10.25 puts three quarters of the
            // magnitude in bin 10 and a quarter in bin 11, and bin 31 spills into bin 0.
            const double t = std::fmod(a[col] * 32.0 / pi, 32.0);
            const int j = static_cast<int>(std::trunc(t));
            const double f = t - j;
            bins[j % 32] += m[col] * (1.0 - f);
            bins[(j + 1) % 32] += m[col] * f;
        }
    }
    return smooth_histogram(bins);
}

std::vector<orientation_peak> histogram_peaks(const orientation_bins& bins) {
    std::vector<orientation_peak> peaks;
    for (int i = 0; i < 32; ++i) {
        // Strict local maxima against both circular neighbours, so a flat top of two equal bins
        // gives no peak; each peak is the unit vector at angle i pi/32.
        if (bins[i] > bins[(i + 31) % 32] && bins[i] > bins[(i + 1) % 32])
            peaks.push_back({std::cos(i * pi / 32.0), std::sin(i * pi / 32.0), bins[i]});
    }
    // Strongest first; the stable sort keeps ties in bin order.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const orientation_peak& a, const orientation_peak& b) { return a.strength > b.strength; });
    return peaks;
}

std::vector<checker_feature> detect_features(const cv::Mat& picture, const std::vector<cv::Point2d>& candidates) {
    cv::Mat g, gx, gy, m, a;
    // Gradients are taken in double precision, and cartToPolar with false gives angles in radians,
    // which orientation_histogram expects.
    picture.convertTo(g, CV_64F);
    cv::Scharr(g, gx, CV_64F, 1, 0);
    cv::Scharr(g, gy, CV_64F, 0, 1);
    cv::cartToPolar(gx, gy, m, a, false);
    const int width = picture.cols, height = picture.rows;
    const double inv = 1.0 / (255.0 * 255.0);
    std::vector<checker_feature> out;
    feature_bins accepted;
    for (const cv::Point2d& cand : candidates) {
        std::vector<orientation_peak> peaks = histogram_peaks(orientation_histogram(cand, m, a));
        // Fewer than two peaks means fewer than two orientations, and such a candidate is dropped.
        if (peaks.size() < 2) continue;
        const Eigen::Vector2d p0(peaks[0].dir_x, peaks[0].dir_y), p1(peaks[1].dir_x, peaks[1].dir_y);
        if (peaks[0].strength > peak_ratio_limit * peaks[1].strength || std::fabs(p0.dot(p1)) > parallel_limit)
            continue;
        // An 11-by-11 window centred on the rounded candidate, clipped to the picture.
        const int wx0 = std::max(round_int(cand.x - 5), 0), wx1 = std::min(round_int(cand.x + 6), width);
        const int wy0 = std::max(round_int(cand.y - 5), 0), wy1 = std::min(round_int(cand.y + 6), height);
        // bm sums g g^T and bv sums g g^T p over the window, so solving bm q = bv gives the q
        // minimising the sum of (g . (q - p))^2: the point lying best on the lines across every
        // pixel's gradient.
        Eigen::Matrix2d bm = Eigen::Matrix2d::Zero(), a0 = Eigen::Matrix2d::Zero(), a1 = Eigen::Matrix2d::Zero();
        Eigen::Vector2d bv = Eigen::Vector2d::Zero();
        for (int row = wy0; row < wy1; ++row) {
            const double* gxr = gx.ptr<double>(row);
            const double* gyr = gy.ptr<double>(row);
            const double* mr = m.ptr<double>(row);
            for (int col = wx0; col < wx1; ++col) {
                const Eigen::Vector2d gr(gxr[col], gyr[col]);
                const Eigen::Matrix2d ggt = gr * gr.transpose() * inv;
                bm += ggt;
                bv += ggt * Eigen::Vector2d(col, row);
                // ms is a quarter of the magnitude over 255; the tests keep gradients whose
                // component along the peak direction is under a quarter of their magnitude and
                // whose magnitude exceeds 25.5.
                const double ms = 0.25 * mr[col] / 255.0;
                // Gradient nearly perpendicular to an edge direction, and strong.
                if (ms > std::fabs(gr.dot(p0)) / 255.0 && ms > 0.025) a0 += ggt;
                if (ms > std::fabs(gr.dot(p1)) / 255.0 && ms > 0.025) a1 += ggt;
            }
        }
        // d0 and d1 are the least-energy directions of a0 and a1, and a second parallel test
        // rejects fits that collapsed together.
        const Eigen::Vector2d d0 = smaller_direction(a0), d1 = smaller_direction(a1);
        if (std::fabs(d0.dot(d1)) > parallel_limit) continue;
        // Minimum-norm least-squares point even when B is singular.
        const Eigen::Vector2d q = bm.jacobiSvd(Eigen::ComputeFullU | Eigen::ComputeFullV).solve(bv);
        // Also rejects a NaN solution, since every comparison with NaN is false.
        if (!(q.x() >= 0 && q.x() < width && q.y() >= 0 && q.y() < height)) continue;
        double best = 0.0;
        // Half-widths 4, 8 and 12 let corners of different sizes score, and only the best counts.
        for (double w : {4.0, 8.0, 12.0}) {
            const double score = template_score(g, m, q, d0, d1, w);
            if (score > best) best = score;  // a NaN score changes nothing
        }
        if (best < score_floor) continue;
        // Earlier accepted features win: a later point within 4 pixels is dropped even with a
        // higher score.
        if (accepted.near_any(q.x(), q.y(), out)) continue;
        // The index stored in the bins is the feature's position in out, taken before the push so
        // the two match.
        accepted.add(q.x(), q.y(), out.size());
        out.push_back({q.x(), q.y(), d0.x(), d0.y(), d1.x(), d1.y()});
    }
    return out;
}

}  // namespace calib
}  // namespace qvs
