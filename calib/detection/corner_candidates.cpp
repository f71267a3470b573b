#include "corner_candidates.h"

#include "camera_model.h"
#include "result_codes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvs {
namespace calib {

namespace {

constexpr double response_floor = 32.0;
constexpr double centroid_weight_floor = 800.0;
// Rows beyond a band that its results depend on: a maximum's centroid window reaches five rows (the 7 x 7
// maximum only three), the strong-neighbour test one row of responses, the rings 13 rows of the float
// picture and the blur two rows of the picture.
constexpr int centroid_reach = 5;
constexpr int neighbour_reach = 1;
constexpr int largest_ring_radius = 13;
constexpr int blur_reach = 2;
constexpr long default_band_pixels = 1L << 18;

// A matrix of exactly rows x cols over the storage kept in `storage`, which grows when it must and is
// reused otherwise. The exact size matters: a filter given some rows of it reads the rows around them
// and, at its edges, must meet the picture's border rather than rows left over from a taller band.
cv::Mat band_matrix(cv::Mat& storage, int rows, int cols, int type) {
    const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * CV_ELEM_SIZE(type);
    if (storage.empty() || storage.total() * storage.elemSize() < bytes) storage.create(rows, cols, type);
    return cv::Mat(rows, cols, type, storage.data);
}

// Ring radius r's response on picture rows [y0, y1), written into `out` (y1 - y0 rows, 32-bit), or with
// `combine` the larger of it and what `out` holds. `f` holds the float picture's rows [f_first,
// f_first + f.rows) and must reach r + 1 rows beyond [y0, y1) wherever the picture has them: the
// filters then take those rows as they are and meet the border only at the picture's own edges.
void response_rows(const cv::Mat& f, int f_first, int height, int y0, int y1, int r, const cv::Mat& kernel,
                   corner_band_work& work, cv::Mat& out, bool combine) {
    const int w = f.cols;
    // Responses one row beyond the band, for the strong-neighbour test of its first and last rows.
    const int t0 = std::max(y0 - neighbour_reach, 0), t1 = std::min(y1 + neighbour_reach, height);
    const int n = t1 - t0;
    const cv::Mat src = f.rowRange(t0 - f_first, t1 - f_first);
    cv::Mat padded = band_matrix(work.padded, n + 2 * r, w + 2 * r, CV_32F);
    cv::copyMakeBorder(src, padded, r, r, r, r, cv::BORDER_REPLICATE);
    cv::Mat box_mean = band_matrix(work.box_mean, n, w, CV_32F);
    cv::boxFilter(src, box_mean, CV_32F, cv::Size(2 * r + 1, 2 * r + 1));
    cv::Mat local_mean = band_matrix(work.local_mean, n, w, CV_32F);
    cv::filter2D(src, local_mean, CV_32F, kernel);
    int dx[16], dy[16];
    for (int k = 0; k < 16; ++k) {
        double a = k * pi / 8.0;
        dx[k] = static_cast<int>(round_half_away(r * std::cos(a)));
        dy[k] = static_cast<int>(round_half_away(r * std::sin(a)));
    }
    cv::Mat thresholded = band_matrix(work.thresholded, n, w, CV_32F);
    const float floor_value = static_cast<float>(response_floor);
    for (int y = 0; y < n; ++y) {
        const float* s[16];
        for (int k = 0; k < 16; ++k) s[k] = padded.ptr<float>(y + r + dy[k]) + r + dx[k];
        const float *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3], *s4 = s[4], *s5 = s[5], *s6 = s[6], *s7 = s[7],
                    *s8 = s[8], *s9 = s[9], *s10 = s[10], *s11 = s[11], *s12 = s[12], *s13 = s[13], *s14 = s[14],
                    *s15 = s[15];
        const float* bm = box_mean.ptr<float>(y);
        const float* lm = local_mean.ptr<float>(y);
        float* __restrict t = thresholded.ptr<float>(y);
        // The rows never overlap the output row, which lets the compiler vectorise the loop.
#pragma GCC ivdep
        for (int x = 0; x < w; ++x) {
            // Saddle: opposite samples against the perpendicular pair; edge: opposite samples differ.
            const float sr = std::fabs(s0[x] + s8[x] - s4[x] - s12[x]) + std::fabs(s1[x] + s9[x] - s5[x] - s13[x]) +
                             std::fabs(s2[x] + s10[x] - s6[x] - s14[x]) + std::fabs(s3[x] + s11[x] - s7[x] - s15[x]);
            const float dr = std::fabs(s0[x] - s8[x]) + std::fabs(s1[x] - s9[x]) + std::fabs(s2[x] - s10[x]) +
                             std::fabs(s3[x] - s11[x]) + std::fabs(s4[x] - s12[x]) + std::fabs(s5[x] - s13[x]) +
                             std::fabs(s6[x] - s14[x]) + std::fabs(s7[x] - s15[x]);
            const float q = sr - dr - 16.0f * std::fabs(bm[x] - lm[x]);
            t[x] = q > floor_value ? q : 0.0f;
        }
    }
    // Isolated single-pixel responses are noise: keep a strong pixel only with a strong neighbour
    // (the eight around it; outside the picture nothing is strong).
    cv::Mat strong = band_matrix(work.strong, n, w, CV_8U);
    cv::compare(thresholded, 0.0, strong, cv::CMP_NE);
    static const cv::Mat ring = (cv::Mat_<unsigned char>(3, 3) << 1, 1, 1, 1, 0, 1, 1, 1, 1);
    const cv::Mat strong_rows = strong.rowRange(y0 - t0, y1 - t0);
    cv::Mat kept = band_matrix(work.neighbour, y1 - y0, w, CV_8U);
    cv::dilate(strong_rows, kept, ring, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::bitwise_and(strong_rows, kept, kept);
    const cv::Mat band_rows = thresholded.rowRange(y0 - t0, y1 - t0);
    if (!combine) {
        out.setTo(0.0);
        band_rows.copyTo(out, kept);
        return;
    }
    cv::Mat response = band_matrix(work.response, y1 - y0, w, CV_32F);
    response.setTo(0.0);
    band_rows.copyTo(response, kept);
    cv::max(out, response, out);
}

const cv::Mat& kernel_of(corner_scale_state& s) {
    if (s.local_mean_kernel.empty()) s.local_mean_kernel = make_local_mean_kernel();
    return s.local_mean_kernel;
}

// Appends the candidates of rows [m0, m1). `combined` holds the combined response of rows [first,
// first + combined.rows), which reach five rows beyond [m0, m1) wherever the picture has them.
void list_candidates(const cv::Mat& combined, int first, int m0, int m1, int height, corner_detector_state& state,
                     std::vector<cv::Point2d>& out) {
    const int width = combined.cols;
    cv::Mat dilated = band_matrix(state.dilated, m1 - m0, width, CV_32F);
    // The default border of dilation leaves pixels outside the picture out of the maximum.
    cv::dilate(combined.rowRange(m0 - first, m1 - first), dilated,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    for (int y = m0; y < m1; ++y) {
        const float* r = combined.ptr<float>(y - first);
        const float* d = dilated.ptr<float>(y - m0);
        for (int x = 0; x < width; ++x) {
            if (!(r[x] >= response_floor && r[x] == d[x])) continue;
            const int x0 = std::max(x - 5, 0), x1 = std::min(x + 6, width);
            const int wy0 = std::max(y - 5, 0), wy1 = std::min(y + 6, height);
            double s = 0.0, sx = 0.0, sy = 0.0;
            for (int wy = wy0; wy < wy1; ++wy) {
                const float* row = combined.ptr<float>(wy - first);
                for (int wx = x0; wx < x1; ++wx) {
                    const double v = row[wx];
                    s += v;
                    sx += wx * v;
                    sy += wy * v;
                }
            }
            if (s < centroid_weight_floor) continue;
            out.emplace_back(sx / s, sy / s);
        }
    }
}

}  // namespace

cv::Mat make_local_mean_kernel() {
    cv::Mat k = cv::Mat::zeros(3, 3, CV_64F);
    k.at<double>(0, 1) = k.at<double>(1, 0) = k.at<double>(1, 1) = k.at<double>(1, 2) = k.at<double>(2, 1) = 0.2;
    return k;
}

void share_local_mean_kernel(corner_detector_state& state) {
    cv::Mat k = make_local_mean_kernel();
    for (corner_scale_state& s : state.scales) s.local_mean_kernel = k;
}

const cv::Mat& corner_response(const cv::Mat& f, int r, corner_scale_state& st) {
    if (f.empty()) {
        st.response.release();
        return st.response;
    }
    // The whole picture as one band.
    cv::Mat response(f.rows, f.cols, CV_32F);
    response_rows(f, 0, f.rows, 0, f.rows, r, kernel_of(st), st.work, response, false);
    response.convertTo(st.response, CV_64F);
    return st.response;
}

std::vector<cv::Point> local_maxima(const cv::Mat& response, corner_detector_state&) {
    // The default border of dilation leaves pixels outside the picture out of the maximum.
    cv::Mat dilated;
    cv::dilate(response, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    std::vector<cv::Point> out;
    for (int y = 0; y < response.rows; ++y) {
        const double* r = response.ptr<double>(y);
        const double* d = dilated.ptr<double>(y);
        for (int x = 0; x < response.cols; ++x)
            if (r[x] >= response_floor && r[x] == d[x]) out.emplace_back(x, y);
    }
    return out;
}

std::vector<cv::Point2d> detect_corner_candidates(const cv::Mat& picture, corner_detector_state& state) {
    std::vector<cv::Point2d> out;
    if (picture.empty()) return out;
    const int height = picture.rows, width = picture.cols;
    const int band =
        state.band_rows > 0 ? state.band_rows : static_cast<int>(std::max<long>(16, default_band_pixels / width));
    // The combined response of rows [kept_first, y1): the rows of the band and those before it whose
    // maxima or centroid windows still wait for rows below. Sized once, as carried rows must stay put.
    band_matrix(state.combined, band + 2 * centroid_reach, width, CV_32F);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(float);
    int kept_first = 0, next_listed = 0;
    for (int y0 = 0; y0 < height; y0 += band) {
        const int y1 = std::min(y0 + band, height);
        const int f0 = std::max(y0 - neighbour_reach - largest_ring_radius, 0);
        const int f1 = std::min(y1 + neighbour_reach + largest_ring_radius, height);
        // The blur runs on a matrix of its own over the picture's rows rather than on rows of the picture:
        // the library blurs a part of a bigger matrix by another, inexact, method.
        const int b0 = std::max(f0 - blur_reach, 0), b1 = std::min(f1 + blur_reach, height);
        const cv::Mat source(b1 - b0, width, picture.type(), const_cast<uchar*>(picture.ptr(b0)), picture.step);
        cv::Mat blurred = band_matrix(state.blurred, b1 - b0, width, CV_8U);
        cv::GaussianBlur(source, blurred, cv::Size(5, 5), 1.0, 1.0);
        cv::Mat f = band_matrix(state.float_picture, f1 - f0, width, CV_32F);
        blurred.rowRange(f0 - b0, f1 - b0).convertTo(f, CV_32F, 1.0, 0.0);

        cv::Mat combined = band_matrix(state.combined, y1 - kept_first, width, CV_32F);
        cv::Mat rows = combined.rowRange(y0 - kept_first, y1 - kept_first);
        for (std::size_t i = 0; i < corner_ring_radii.size(); ++i)
            response_rows(f, f0, height, y0, y1, corner_ring_radii[i], kernel_of(state.scales[i]), state.work, rows,
                          i > 0);
        // Rows whose windows lie wholly in what is known now.
        const int listed_end = y1 == height ? height : y1 - centroid_reach;
        if (listed_end > next_listed) {
            list_candidates(combined, kept_first, next_listed, listed_end, height, state, out);
            next_listed = listed_end;
        }
        const int carry_first = std::max(next_listed - centroid_reach, kept_first);
        std::memmove(combined.data, combined.ptr(carry_first - kept_first),
                     static_cast<std::size_t>(y1 - carry_first) * row_bytes);
        kept_first = carry_first;
    }
    return out;
}

}  // namespace calib
}  // namespace qvs
