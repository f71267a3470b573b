/*
 * Finds corner candidates over several ring radii. detect_corner_candidates blurs the picture and
 * computes a saddle response for each radius in corner_ring_radii with corner_response, keeping
 * the per-pixel maximum. It then takes 7-by-7 local maxima and moves each to the response-weighted
 * centroid of an 11-by-11 window. corner_detector_state holds the intermediate pictures so
 * repeated calls reuse buffers; state.scales needs one entry per radius, and each response lives
 * in its scale's buffer until the next call.
 */
#include "corner_candidates.h"

#include "camera_model.h"
#include "result_codes.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace qvs {
namespace calib {

namespace {

// Responses at or below this are zeroed, and a local maximum must reach it.
constexpr double response_floor = 32.0;
// Minimum total response in the centroid window: twenty pixels of 40 sum to exactly 800 and pass.
constexpr double centroid_weight_floor = 800.0;

}  // namespace

// Cross-shaped mean: the centre and its four direct neighbours at 0.2 each.
cv::Mat make_local_mean_kernel() {
    cv::Mat k = cv::Mat::zeros(3, 3, CV_64F);
    k.at<double>(0, 1) = k.at<double>(1, 0) = k.at<double>(1, 1) = k.at<double>(1, 2) = k.at<double>(2, 1) = 0.2;
    return k;
}

void share_local_mean_kernel(corner_detector_state& state) {
    cv::Mat k = make_local_mean_kernel();
    // Assignment shares one buffer among all scales rather than copying it.
    for (corner_scale_state& s : state.scales) s.local_mean_kernel = k;
}

const cv::Mat& corner_response(const cv::Mat& f, int r, corner_scale_state& st) {
    const int w = f.cols, h = f.rows;
    if (st.local_mean_kernel.empty()) st.local_mean_kernel = make_local_mean_kernel();
    // The replicated border of r pixels keeps every ring sample, up to r away, inside the padded
    // copy.
    cv::copyMakeBorder(f, st.padded, r, r, r, r, cv::BORDER_REPLICATE);
    cv::boxFilter(f, st.box_mean, CV_32F, cv::Size(2 * r + 1, 2 * r + 1));
    cv::filter2D(f, st.local_mean, CV_32F, st.local_mean_kernel);
    int dx[16], dy[16];
    // Sixteen ring offsets 22.5 degrees apart: k and k+8 are opposite, and k+4 is a quarter turn
    // on. For r 4 at 45 degrees, 4 x 0.707 = 2.83 rounds to (3, 3).
    for (int k = 0; k < 16; ++k) {
        double a = k * pi / 8.0;
        dx[k] = static_cast<int>(round_half_away(r * std::cos(a)));
        dy[k] = static_cast<int>(round_half_away(r * std::sin(a)));
    }
    st.thresholded.create(h, w, CV_32F);
    const float floor_value = static_cast<float>(response_floor);
    for (int y = 0; y < h; ++y) {
        const float* s[16];
        // Offsetting by r undoes the padding, so s[k][x] reads the pixel at (x + dx[k], y +
        // dy[k]).
        for (int k = 0; k < 16; ++k) s[k] = st.padded.ptr<float>(y + r + dy[k]) + r + dx[k];
        const float *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3], *s4 = s[4], *s5 = s[5], *s6 = s[6],
                    *s7 = s[7], *s8 = s[8], *s9 = s[9], *s10 = s[10], *s11 = s[11], *s12 = s[12], *s13 = s[13],
                    *s14 = s[14], *s15 = s[15];
        const float* bm = st.box_mean.ptr<float>(y);
        const float* lm = st.local_mean.ptr<float>(y);
        float* __restrict t = st.thresholded.ptr<float>(y);
        // The rows never overlap the output row, which lets the compiler vectorise the loop.
#pragma GCC ivdep
        for (int x = 0; x < w; ++x) {
            // Saddle: opposite samples against the perpendicular pair; edge: opposite samples differ.
            const float sr = std::fabs(s0[x] + s8[x] - s4[x] - s12[x]) + std::fabs(s1[x] + s9[x] - s5[x] - s13[x]) +
                             std::fabs(s2[x] + s10[x] - s6[x] - s14[x]) + std::fabs(s3[x] + s11[x] - s7[x] - s15[x]);
            const float dr = std::fabs(s0[x] - s8[x]) + std::fabs(s1[x] - s9[x]) + std::fabs(s2[x] - s10[x]) +
                             std::fabs(s3[x] - s11[x]) + std::fabs(s4[x] - s12[x]) + std::fabs(s5[x] - s13[x]) +
                             std::fabs(s6[x] - s14[x]) + std::fabs(s7[x] - s15[x]);
            // High where opposite samples agree but differ from the perpendicular pair, and
            // lowered where the cross mean departs from the box mean; a saddle with 255 on one
            // axis pair and 0 on the perpendicular pair adds 510 to sr.
            const float q = sr - dr - 16.0f * std::fabs(bm[x] - lm[x]);
            t[x] = q > floor_value ? q : 0.0f;
        }
    }
    // Isolated single-pixel responses are noise: keep a strong pixel only with a strong neighbour
    // (the eight around it; outside the picture nothing is strong).
    cv::compare(st.thresholded, 0.0, st.strong, cv::CMP_NE);
    static const cv::Mat ring = (cv::Mat_<unsigned char>(3, 3) << 1, 1, 1, 1, 0, 1, 1, 1, 1);
    cv::dilate(st.strong, st.neighbour, ring, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::bitwise_and(st.strong, st.neighbour, st.strong);
    // Only strong pixels with a strong neighbour carry their response; every other pixel is 0.
    st.response.create(h, w, CV_64F);
    st.response.setTo(0.0);
    st.thresholded.convertTo(st.kept, CV_64F);
    st.kept.copyTo(st.response, st.strong);
    // The reference stays valid until the next call with this scale state.
    return st.response;
}

std::vector<cv::Point> local_maxima(const cv::Mat& response, corner_detector_state& state) {
    // The default border of dilation leaves pixels outside the picture out of the maximum.
    cv::dilate(response, state.dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    state.maxima.create(response.size(), CV_8U);
    for (int y = 0; y < response.rows; ++y) {
        const double* r = response.ptr<double>(y);
        const double* d = state.dilated.ptr<double>(y);
        unsigned char* m = state.maxima.ptr<unsigned char>(y);
        // Every pixel equal to its 7-by-7 maximum counts, so a plateau of equal values yields
        // several maxima.
        for (int x = 0; x < response.cols; ++x) m[x] = (r[x] >= response_floor && r[x] == d[x]) ? 255 : 0;
    }
    std::vector<cv::Point> out;
    // findNonZero runs only when there is a maximum, and it returns points in row order.
    if (cv::countNonZero(state.maxima) > 0) cv::findNonZero(state.maxima, out);
    return out;
}

std::vector<cv::Point2d> detect_corner_candidates(const cv::Mat& picture, corner_detector_state& state) {
    cv::GaussianBlur(picture, state.blurred, cv::Size(5, 5), 1.0, 1.0);
    state.blurred.convertTo(state.float_picture, CV_32F, 1.0, 0.0);
    for (std::size_t i = 0; i < corner_ring_radii.size(); ++i) {
        const cv::Mat& r = corner_response(state.float_picture, corner_ring_radii[i], state.scales[i]);
        // The first response is copied because it lives in its scale's buffer; later ones fold in
        // by per-pixel maximum.
        if (i == 0)
            r.copyTo(state.combined);
        else
            cv::max(state.combined, r, state.combined);
    }
    const cv::Mat& resp = state.combined;
    std::vector<cv::Point2d> out;
    for (const cv::Point& p : local_maxima(resp, state)) {
        // An 11-by-11 window around the maximum, clipped to the picture.
        const int x0 = std::max(p.x - 5, 0), x1 = std::min(p.x + 6, resp.cols);
        const int y0 = std::max(p.y - 5, 0), y1 = std::min(p.y + 6, resp.rows);
        double s = 0.0, sx = 0.0, sy = 0.0;
        for (int y = y0; y < y1; ++y) {
            const double* row = resp.ptr<double>(y);
            for (int x = x0; x < x1; ++x) {
                s += row[x];
                sx += x * row[x];
                sy += y * row[x];
            }
        }
        if (s < centroid_weight_floor) continue;
        out.emplace_back(sx / s, sy / s);
    }
    return out;
}

}  // namespace calib
}  // namespace qvs
