#include "checker_features.h"

#include "camera_model.h"
#include "result_codes.h"

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace qvs {
namespace calib {

namespace {

// Standard normal density at circular bin distances 0..16, nine significant digits.
constexpr double smoothing_weights[17] = {
    0.39894228,     0.241970725,    0.0539909665,   0.00443184841,  0.000133830226, 1.48671951e-06,
    6.07588285e-09, 9.13472041e-12, 5.05227108e-15, 1.02797736e-18, 7.69459863e-23, 2.11881925e-27,
    2.14638374e-32, 7.99882776e-38, 1.09660656e-43, 5.53070955e-50, 1.02616307e-56,
};

// Pixels around a candidate that the template windows of a corner refined near it reach.
constexpr int template_reach = 14;

int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }
int round_int(double v) { return static_cast<int>(round_half_away(v)); }

// Accepted features binned by 4-pixel cells, for the minimum-distance test.
class feature_bins {
public:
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
    void add(double x, double y, std::size_t k) { bins_[key(cell(x), cell(y))].push_back(k); }

private:
    static long cell(double v) { return static_cast<long>(std::floor(v / 4.0)); }
    static unsigned long long key(long i, long j) {
        return (static_cast<unsigned long long>(i) << 32) ^ (static_cast<unsigned long long>(j) & 0xffffffffULL);
    }
    std::unordered_map<unsigned long long, std::vector<std::size_t>> bins_;
};

Eigen::Vector2d smaller_direction(const Eigen::Matrix2d& a) {
    Eigen::JacobiSVD<Eigen::Matrix2d> svd(a, Eigen::ComputeFullV);
    return svd.matrixV().col(1);
}

// The gradient of the picture over one rectangle, computed when a candidate needs it: the same
// derivatives, magnitudes and angles that maps of the whole picture would hold there, at the cost of the
// rectangle instead of five 64-bit copies of the picture. The derivatives are exact (integer sums), and so
// are the magnitudes; the angles need the care described in compute().
class gradient_patch {
public:
    // The angles of the picture's last pixels, which the whole-picture maps took another way (compute()).
    void start_picture(const cv::Mat& picture) {
        picture_width_ = picture.cols;
        const long total = static_cast<long>(picture.cols) * picture.rows;
        const int rest = static_cast<int>(total % angle_block);
        tail_start_ = total - rest;
        tail_angle_.clear();
        if (rest == 0) return;
        const int first_row = static_cast<int>(tail_start_ / picture.cols);
        const int skip = static_cast<int>(tail_start_ - static_cast<long>(first_row) * picture.cols);
        derivatives(picture, cv::Rect(0, first_row, picture.cols, picture.rows - first_row), rest + skip);
        cv::Mat m, a;
        cv::cartToPolar(dx_.colRange(skip, skip + rest), dy_.colRange(skip, skip + rest), m, a, false);
        tail_angle_.assign(a.begin<double>(), a.end<double>());
    }

    bool holds(const cv::Rect& r) const { return (r & rect_) == r; }

    // Derivatives, magnitudes and angles over `rect`, which lies inside the picture.
    void compute(const cv::Mat& picture, const cv::Rect& rect) {
        // The library takes angles in blocks of 128 values and vectorised, except in a short last block.
        // Every value here sits in a whole block, as all but the picture's last pixels did in the whole
        // picture; those take the angles the whole picture gave them.
        const int n = rect.area();
        derivatives(picture, rect, std::max((n + angle_block - 1) / angle_block, 1) * angle_block);
        cv::cartToPolar(dx_, dy_, magnitude_, angle_, false);
        if (tail_angle_.empty()) return;
        for (int row = rect.y; row < rect.y + rect.height; ++row)
            for (int col = rect.x; col < rect.x + rect.width; ++col) {
                const long index = static_cast<long>(row) * picture_width_ + col;
                if (index >= tail_start_) angle_.at<double>(at(row, col)) = tail_angle_[index - tail_start_];
            }
    }

    double grey(int row, int col) const { return source_.at<double>(row - around_.y, col - around_.x); }
    double gx(int row, int col) const { return dx_.at<double>(at(row, col)); }
    double gy(int row, int col) const { return dy_.at<double>(at(row, col)); }
    double magnitude(int row, int col) const { return magnitude_.at<double>(at(row, col)); }
    double angle(int row, int col) const { return angle_.at<double>(at(row, col)); }

private:
    static constexpr int angle_block = 128;

    // Scharr derivatives of the rectangle, row after row in dx_ and dy_ (1 x length, zeros after the
    // rectangle), reading the pixels around it where the picture has them and reflecting at the picture's
    // own borders only.
    void derivatives(const cv::Mat& picture, const cv::Rect& rect, int length) {
        rect_ = rect;
        around_ = cv::Rect(rect.x - 1, rect.y - 1, rect.width + 2, rect.height + 2) &
                  cv::Rect(0, 0, picture.cols, picture.rows);
        picture(around_).convertTo(source_, CV_64F);
        const cv::Mat inside = source_(cv::Rect(rect.x - around_.x, rect.y - around_.y, rect.width, rect.height));
        for (auto [m, dx, dy] : {std::tuple<cv::Mat*, int, int>{&dx_, 1, 0}, {&dy_, 0, 1}}) {
            m->create(1, length, CV_64F);
            cv::Mat rows(rect.height, rect.width, CV_64F, m->ptr<double>());
            cv::Scharr(inside, rows, CV_64F, dx, dy);
            m->colRange(rect.area(), length).setTo(0.0);
        }
    }
    int at(int row, int col) const { return (row - rect_.y) * rect_.width + (col - rect_.x); }

    cv::Rect rect_, around_;
    int picture_width_ = 0;
    long tail_start_ = 0;
    std::vector<double> tail_angle_;
    cv::Mat source_, dx_, dy_, magnitude_, angle_;
};

// Columns [x0, x1) and rows [y0, y1); empty when either range is.
cv::Rect window(int x0, int x1, int y0, int y1) { return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)}; }

cv::Rect template_window(const cv::Mat& picture, const Eigen::Vector2d& q, double w) {
    return window(std::max(round_int(q.x() - w), 0), std::min(round_int(q.x() + w + 1), picture.cols),
                  std::max(round_int(q.y() - w), 0), std::min(round_int(q.y() + w + 1), picture.rows));
}

// Two-line template score of the corner q with edge directions d0, d1 at one half-width; `m` holds the
// picture and its gradient over the window.
double template_score(const cv::Mat& picture, const gradient_patch& m, const Eigen::Vector2d& q,
                      const Eigen::Vector2d& d0, const Eigen::Vector2d& d1, double w) {
    const cv::Rect v = template_window(picture, q, w);
    const int x0 = v.x, x1 = v.x + v.width, y0 = v.y, y1 = v.y + v.height;
    const int n = std::max(x1 - x0, 0) * std::max(y1 - y0, 0);
    const double t0 = std::atan2(d0.y(), d0.x()), t1 = std::atan2(d1.y(), d1.x());
    const double c0 = std::cos(t0), s0n = std::sin(t0), c1 = std::cos(t1), s1n = std::sin(t1);
    const double norm = 1.0 / std::sqrt(2.0 * pi);
    double ksum[4] = {0, 0, 0, 0}, kg[4] = {0, 0, 0, 0};
    double sum_t = 0, sum_tt = 0, sum_m = 0, sum_mm = 0, sum_tm = 0;
    for (int row = y0; row < y1; ++row) {
        for (int col = x0; col < x1; ++col) {
            const double mv = m.magnitude(row, col);
            const double dx = col - q.x(), dy = row - q.y();
            const double s0 = dy * c0 - dx * s0n, s1 = dy * c1 - dx * s1n;
            const double e = std::exp(-2.0 * (dx * dx + dy * dy) / (w * w)) * norm;
            int sector = -1;
            if (s0 <= -sector_margin && s1 <= -sector_margin)
                sector = 0;
            else if (s0 >= sector_margin && s1 >= sector_margin)
                sector = 1;
            else if (s0 <= -sector_margin && s1 >= sector_margin)
                sector = 2;
            else if (s0 >= sector_margin && s1 <= -sector_margin)
                sector = 3;
            if (sector >= 0) {
                ksum[sector] += e;
                kg[sector] += e * m.grey(row, col);
            }
            const double k0 = (s0 * s0 < line_band_sq || s1 * s1 < line_band_sq) ? 1.0 : -1.0;
            sum_t += k0;
            sum_tt += k0 * k0;
            sum_m += mv;
            sum_mm += mv * mv;
            sum_tm += k0 * mv;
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
    const double z1 = std::min({mean[0] - mu, mean[1] - mu, mu - mean[2], mu - mean[3]});
    const double z2 = std::min({mu - mean[0], mu - mean[1], mean[2] - mu, mean[3] - mu});
    const double z = std::max({z1, z2, 0.0});
    return z * std::max(c, 0.0);
}

cv::Rect histogram_window(const cv::Point2d& p, int width, int height) {
    return window(std::max(trunc_int(p.x - 10), 0), std::min(trunc_int(p.x + 10), width),
                  std::max(trunc_int(p.y - 10), 0), std::min(trunc_int(p.y + 10), height));
}

template <class Magnitude, class Angle>
orientation_bins histogram_over(const cv::Rect& w, Magnitude magnitude, Angle angle) {
    orientation_bins bins{};
    for (int row = w.y; row < w.y + w.height; ++row) {
        for (int col = w.x; col < w.x + w.width; ++col) {
            const double m = magnitude(row, col);
            const double t = std::fmod(angle(row, col) * 32.0 / pi, 32.0);
            const int j = static_cast<int>(std::trunc(t));
            const double f = t - j;
            bins[j % 32] += m * (1.0 - f);
            bins[(j + 1) % 32] += m * f;
        }
    }
    return smooth_histogram(bins);
}

}  // namespace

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
    return histogram_over(
        histogram_window(p, magnitude.cols, magnitude.rows),
        [&](int row, int col) { return magnitude.at<double>(row, col); },
        [&](int row, int col) { return angle.at<double>(row, col); });
}

std::vector<orientation_peak> histogram_peaks(const orientation_bins& bins) {
    std::vector<orientation_peak> peaks;
    for (int i = 0; i < 32; ++i) {
        if (bins[i] > bins[(i + 31) % 32] && bins[i] > bins[(i + 1) % 32])
            peaks.push_back({std::cos(i * pi / 32.0), std::sin(i * pi / 32.0), bins[i]});
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const orientation_peak& a, const orientation_peak& b) { return a.strength > b.strength; });
    return peaks;
}

std::vector<checker_feature> detect_features(const cv::Mat& picture, const std::vector<cv::Point2d>& candidates) {
    const int width = picture.cols, height = picture.rows;
    const double inv = 1.0 / (255.0 * 255.0);
    std::vector<checker_feature> out;
    if (picture.empty()) return out;
    const cv::Rect whole(0, 0, width, height);
    // The gradient near the candidate, wide enough for its histogram and corner windows and, as a rule,
    // for the template windows around the refined corner too.
    gradient_patch g;
    g.start_picture(picture);
    feature_bins accepted;
    for (const cv::Point2d& cand : candidates) {
        const cv::Rect histogram = histogram_window(cand, width, height);
        const cv::Rect corner = window(std::max(round_int(cand.x - 5), 0), std::min(round_int(cand.x + 6), width),
                                       std::max(round_int(cand.y - 5), 0), std::min(round_int(cand.y + 6), height));
        const cv::Rect reach(round_int(cand.x) - template_reach, round_int(cand.y) - template_reach,
                             2 * template_reach + 1, 2 * template_reach + 1);
        const cv::Rect patch = (histogram | corner | reach) & whole;
        if (patch.empty()) continue;  // no pixel: no histogram peak
        g.compute(picture, patch);
        std::vector<orientation_peak> peaks = histogram_peaks(histogram_over(
            histogram, [&](int row, int col) { return g.magnitude(row, col); },
            [&](int row, int col) { return g.angle(row, col); }));
        if (peaks.size() < 2) continue;
        const Eigen::Vector2d p0(peaks[0].dir_x, peaks[0].dir_y), p1(peaks[1].dir_x, peaks[1].dir_y);
        if (peaks[0].strength > peak_ratio_limit * peaks[1].strength || std::fabs(p0.dot(p1)) > parallel_limit)
            continue;
        Eigen::Matrix2d bm = Eigen::Matrix2d::Zero(), a0 = Eigen::Matrix2d::Zero(), a1 = Eigen::Matrix2d::Zero();
        Eigen::Vector2d bv = Eigen::Vector2d::Zero();
        for (int row = corner.y; row < corner.y + corner.height; ++row) {
            for (int col = corner.x; col < corner.x + corner.width; ++col) {
                const Eigen::Vector2d gr(g.gx(row, col), g.gy(row, col));
                const Eigen::Matrix2d ggt = gr * gr.transpose() * inv;
                bm += ggt;
                bv += ggt * Eigen::Vector2d(col, row);
                const double ms = 0.25 * g.magnitude(row, col) / 255.0;
                // Gradient nearly perpendicular to an edge direction, and strong.
                if (ms > std::fabs(gr.dot(p0)) / 255.0 && ms > 0.025) a0 += ggt;
                if (ms > std::fabs(gr.dot(p1)) / 255.0 && ms > 0.025) a1 += ggt;
            }
        }
        const Eigen::Vector2d d0 = smaller_direction(a0), d1 = smaller_direction(a1);
        if (std::fabs(d0.dot(d1)) > parallel_limit) continue;
        // Minimum-norm least-squares point even when B is singular.
        const Eigen::Vector2d q = bm.jacobiSvd(Eigen::ComputeFullU | Eigen::ComputeFullV).solve(bv);
        if (!(q.x() >= 0 && q.x() < width && q.y() >= 0 && q.y() < height)) continue;
        const std::array<double, 3> half_widths{4.0, 8.0, 12.0};
        cv::Rect templates;
        for (double w : half_widths) templates |= template_window(picture, q, w);
        if (!g.holds(templates)) g.compute(picture, templates);
        double best = 0.0;
        for (double w : half_widths) {
            const double score = template_score(picture, g, q, d0, d1, w);
            if (score > best) best = score;  // a NaN score changes nothing
        }
        if (best < score_floor) continue;
        if (accepted.near_any(q.x(), q.y(), out)) continue;
        accepted.add(q.x(), q.y(), out.size());
        out.push_back({q.x(), q.y(), d0.x(), d0.y(), d1.x(), d1.y()});
    }
    return out;
}

}  // namespace calib
}  // namespace qvs
