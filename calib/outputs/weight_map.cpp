#include "weight_map.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvs {
namespace calib {

// The map is the exact two-pass Euclidean transform of the mask inside a ring of outside pixels,
// float for float the one the blend weights have always come from (OpenCV's precise distance
// transform): the same squared column distances, the same lower envelope of parabolas built in
// the ring's coordinates with the same float steps, the same square root. What changed is only
// the way through memory: columns swept row by row instead of one column at a time, no framed copy
// of the mask, the largest distance found while the rows are written.
namespace {

// 1 for a mask pixel, 0 for one outside: multiplying by it keeps the sweeps free of branches, which
// the float additions (that may trap, to the compiler) would otherwise need.
inline float in_mask(uint8_t v) { return v > 128 ? 1.0f : 0.0f; }

// Columns [x0, x1): the squared distance of each pixel to the nearest outside pixel of its column.
// Upwards first, the distance to the nearest outside pixel at or below, kept in the map as whole
// numbers in floats; then downwards, the nearer of that and the one above, squared.
void column_distances(const cv::Mat& gray, cv::Mat& map, int x0, int x1, std::vector<float>& above) {
    const int rows = gray.rows;
    // The mask's bytes may alias anything: the pointers say they do not, so the sweeps vectorise.
    {
        const uint8_t* __restrict g = gray.ptr<uint8_t>(rows - 1);
        float* __restrict d = map.ptr<float>(rows - 1);
        for (int x = x0; x < x1; ++x) d[x] = in_mask(g[x]);
    }
    for (int y = rows - 2; y >= 0; --y) {
        const uint8_t* __restrict g = gray.ptr<uint8_t>(y);
        const float* __restrict below = map.ptr<float>(y + 1);
        float* __restrict d = map.ptr<float>(y);
        for (int x = x0; x < x1; ++x) {
            const float inside = in_mask(g[x]);
            d[x] = (below[x] + 1.0f) * inside;
        }
    }
    above.assign(static_cast<std::size_t>(x1 - x0), 0.0f);
    float* __restrict up = above.data();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* __restrict g = gray.ptr<uint8_t>(y);
        float* __restrict d = map.ptr<float>(y);
        for (int x = x0; x < x1; ++x) {
            const float inside = in_mask(g[x]);
            const float u = (up[x - x0] + 1.0f) * inside;
            up[x - x0] = u;
            const float c = std::min(u, d[x]);
            d[x] = c * c;  // whole numbers: the product is (float)(c * c), as a table of squares holds it
        }
    }
}

// Work space of the rows of one thread, allocated once per band of rows.
struct row_space {
    std::vector<float> f, g, z, base;
    std::vector<int> v, offset;
    explicit row_space(int n)
        : f(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n) + 1),
          base(static_cast<std::size_t>(n)), v(static_cast<std::size_t>(n)), offset(static_cast<std::size_t>(n)) {}
};

// One row: its squared column distances become distances. Positions count in the ring's
// coordinates (the ring's columns 0 and n - 1 are outside, at distance 0), so every float step
// sees the numbers it always saw. Returns the row's largest squared distance.
//
// When every square and column distance is a whole number below 2^24 (whole_sums), each sum and
// difference of them is exact in floats in any order, so f[q] + q^2 is added once per column instead
// of once per comparison: (fq + q^2 - f[p] - p^2) is the same float either way.
template <bool whole_sums>
float row_distances(float* row, int width, const float* squares, const float* halves, row_space& s) {
    const float inf = 1e15f;
    const int n = width + 2;
    float* f = s.f.data();
    float* g = s.g.data();
    float* z = s.z.data();
    int* v = s.v.data();
    if (whole_sums) {
        g[0] = 0.0f;
        for (int q = 1; q <= width; ++q) g[q] = row[q - 1] + squares[q];
        g[n - 1] = squares[n - 1];
    } else {
        f[0] = 0.0f;
        std::copy(row, row + width, f + 1);
        f[n - 1] = 0.0f;
    }

    // The lower envelope of the parabolas q -> (q - p)^2 + f[p]: v holds their p, z where each begins.
    // Only z[k] is read while it is built, so the end mark after the last one is set once.
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    for (int q = 1; q < n; ++q) {
        float s_q;
        for (;; --k) {
            const int p = v[k];
            s_q = whole_sums ? (g[q] - g[p]) * halves[q - p] : (f[q] + squares[q] - f[p] - squares[p]) * halves[q - p];
            if (s_q > z[k]) break;
        }
        ++k;
        v[k] = q;
        z[k] = s_q;
    }
    z[k + 1] = inf;

    // Which parabola is lowest at each picture column: parabola k at every q with z[k] < q <= z[k + 1].
    // Then the square roots in one straight sweep.
    float* base = s.base.data();
    int* offset = s.offset.data();
    int q = 1;
    for (k = 0; q <= width; ++k) {
        const float end = z[k + 1];
        const int last = end >= static_cast<float>(width) ? width : static_cast<int>(std::floor(end));
        const int p = v[k];
        const float fp = whole_sums ? g[p] - squares[p] : f[p];  // whole numbers: exact
        for (; q <= last; ++q) {
            offset[q - 1] = q - p;
            base[q - 1] = fp;
        }
    }
    // o * o is (float)(o * o), as the table of squares holds it; a multiply and an add, never fused.
    int x = 0;
    cv::v_float32x4 largest4 = cv::v_setzero_f32();
    for (; x + 4 <= width; x += 4) {
        const cv::v_float32x4 o = cv::v_cvt_f32(cv::v_load(offset + x));
        const cv::v_float32x4 sum = o * o + cv::v_load(base + x);
        largest4 = cv::v_max(largest4, sum);
        cv::v_store(row + x, cv::v_sqrt(sum));
    }
    float largest = cv::v_reduce_max(largest4);
    for (; x < width; ++x) {
        const float o = static_cast<float>(offset[x]);
        const float sum = o * o + base[x];
        largest = std::max(largest, sum);
        row[x] = std::sqrt(sum);
    }
    return largest;
}

}  // namespace

void make_weight_map(const cv::Mat& gray, weight_map& map) {
    CV_Assert(gray.type() == CV_8UC1);
    map.distance.create(gray.rows, gray.cols, CV_32F);
    map.dmax = 1.0;
    if (gray.empty()) return;
    const int rows = gray.rows, width = gray.cols, n = width + 2;

    // Bands of columns wide enough for whole cache lines, swept by as many threads as OpenCV gives.
    constexpr int band = 512;
    cv::parallel_for_(cv::Range(0, (width + band - 1) / band), [&](const cv::Range& r) {
        std::vector<float> above;
        for (int b = r.start; b < r.end; ++b)
            column_distances(gray, map.distance, b * band, std::min(width, (b + 1) * band), above);
    });

    std::vector<float> squares(static_cast<std::size_t>(n)), halves(static_cast<std::size_t>(n));
    squares[0] = halves[0] = 0.0f;
    for (int i = 1; i < n; ++i) {
        squares[static_cast<std::size_t>(i)] = static_cast<float>(i * i);
        halves[static_cast<std::size_t>(i)] = static_cast<float>(0.5 / i);
    }
    // A column distance is at most (rows + 1) / 2: the ring lies above and below every column.
    const double far = (rows + 1) / 2, widest = n - 1;
    const bool whole_sums = widest * widest + far * far < 16777216.0;
    std::vector<float> row_largest(static_cast<std::size_t>(rows), 0.0f);
    cv::parallel_for_(
        cv::Range(0, rows),
        [&](const cv::Range& r) {
            row_space space(n);
            for (int y = r.start; y < r.end; ++y)
                row_largest[static_cast<std::size_t>(y)] =
                    whole_sums
                        ? row_distances<true>(map.distance.ptr<float>(y), width, squares.data(), halves.data(), space)
                        : row_distances<false>(map.distance.ptr<float>(y), width, squares.data(), halves.data(), space);
        },
        std::max(1.0, rows / 32.0));
    // The square root keeps order, so the root of the largest square is the largest distance.
    const float largest = *std::max_element(row_largest.begin(), row_largest.end());
    map.dmax = std::max(1.0, static_cast<double>(std::sqrt(largest)));
}

weight_map make_weight_map(const cv::Mat& gray) {
    weight_map map;
    make_weight_map(gray, map);
    return map;
}

}  // namespace calib
}  // namespace qvs
