/*
 * Builds the expected blend-mask values for one ellipse straight from its defining formulas, so
 * the tests can compare the library's output pixel by pixel. The output is zeroed first, then 400
 * samples are placed around the ellipse, then each pixel inside it gets the smaller of its
 * distance to the picture edge and a sample-based weight. The return value is the larger of the
 * passed-in maximum and every value written.
 */
#pragma once
// The blend ellipse evaluated straight from its defining formulas, pixel by pixel and sample by
// sample, as the oracle for the library's faster evaluation.

#include "qvs_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The ellipse as its formulas define it: every pixel compared with its quarter's 100 samples.
inline double reference_ellipse(std::vector<uint16_t>& out, int width, int height, const znQVS_MASK_DEFINE& d,
                                double max) {
    std::fill(out.begin(), out.end(), 0);
    const int64_t cx = width / 2 + int64_t{d.s32OffsetH}, cy = height / 2 + int64_t{d.s32OffsetV};
    const int64_t a = d.u32HalfMajorAxis, b = d.u32HalfMinorAxis;
    const int64_t x0 = std::min<int64_t>(std::max<int64_t>(cx - a, 0), width);
    const int64_t x1 = std::max<int64_t>(std::min<int64_t>(cx + a, width), 0);
    const double pi = std::acos(-1.0);
    float sx[400], sy[400];
    for (int i = 0; i < 400; ++i) {
        const double t = i * pi / 200 - pi / 2;
        sx[i] = static_cast<float>(std::cos(t) * a + cx);
        sy[i] = static_cast<float>(std::sin(t) * b + cy);
    }
    // A zero half-major axis makes x0 equal x1, so no column runs; the 1.0 only keeps the division
    // defined.
    const double a2 = a == 0 ? 1.0 : static_cast<double>(a * a);
    for (int64_t x = x0; x < x1; ++x) {
        // u is the ellipse's half-height at column x. For half axes 2 x 3 and x = cx ± 1 it is 3
        // sqrt(3/4) = 2.598, giving rows 268..271 around cy = 270.
        const float u = static_cast<float>(b * std::sqrt(1.0 - static_cast<double>((x - cx) * (x - cx)) / a2));
        const float lo = std::min(std::max(std::ceil(static_cast<float>(cy) - u), 0.0f), static_cast<float>(height));
        const float hi = std::min(std::max(std::floor(static_cast<float>(cy) + u), 0.0f), static_cast<float>(height));
        for (int64_t y = static_cast<int64_t>(lo); y < static_cast<int64_t>(hi); ++y) {
            int64_t v = std::min(std::min<int64_t>(x, y), std::min<int64_t>(width - 1 - x, height - 1 - y));
            const int first = x < cx ? (y < cy ? 300 : 200) : (y < cy ? 0 : 100);
            for (int s = first; s < first + 100; ++s) {
                const float dx = static_cast<float>(x) - sx[s], dy = static_cast<float>(y) - sy[s];
                const float dist = std::sqrt(dx * dx + dy * dy);
                // Truncating dist + 1 gives weight 1 for any distance below 1, e.g. 0.82 gives 1
                // and exactly 1 gives 2.
                const int64_t c = static_cast<int64_t>(dist + 1.0f);
                if (c < v) v = c;
            }
            out[static_cast<std::size_t>(y * width + x)] = static_cast<uint16_t>(v);
            max = std::max(max, static_cast<double>(v));
        }
    }
    return max;
}
