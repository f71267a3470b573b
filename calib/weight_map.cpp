#include "weight_map.h"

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

inline bool in_mask(uint8_t v) { return v > 128; }

// Columns [x0, x1): the squared distance of each pixel to the nearest outside pixel of its column.
// Upwards first, the distance to the nearest outside pixel at or below, kept in the map as whole
// numbers in floats; then downwards, the nearer of that and the one above, squared.
void column_distances(const cv::Mat& gray, cv::Mat& map, int x0, int x1, std::vector<float>& above) {
    const int rows = gray.rows;
    {
        const uint8_t* g = gray.ptr<uint8_t>(rows - 1);
        float* d = map.ptr<float>(rows - 1);
        for (int x = x0; x < x1; ++x) d[x] = in_mask(g[x]) ? 1.0f : 0.0f;
    }
    for (int y = rows - 2; y >= 0; --y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const float* below = map.ptr<float>(y + 1);
        float* d = map.ptr<float>(y);
        for (int x = x0; x < x1; ++x) d[x] = in_mask(g[x]) ? below[x] + 1.0f : 0.0f;
    }
    above.assign(static_cast<std::size_t>(x1 - x0), 0.0f);
    float* up = above.data() - x0;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        float* d = map.ptr<float>(y);
        for (int x = x0; x < x1; ++x) {
            const float u = in_mask(g[x]) ? up[x] + 1.0f : 0.0f;
            up[x] = u;
            const float c = std::min(u, d[x]);
            d[x] = c * c;  // whole numbers: the product is (float)(c * c), as a table of squares holds it
        }
    }
}

// Work space of the rows of one thread, allocated once per band of rows.
struct row_space {
    std::vector<float> f, z, base;
    std::vector<int> v, offset;
    explicit row_space(int n)
        : f(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n) + 1), base(static_cast<std::size_t>(n)),
          v(static_cast<std::size_t>(n)), offset(static_cast<std::size_t>(n)) {}
};

// One row: its squared column distances become distances. Positions count in the ring's
// coordinates (the ring's columns 0 and n - 1 are outside, at distance 0), so every float step
// sees the numbers it always saw. Returns the row's largest squared distance.
float row_distances(float* row, int width, const float* squares, const float* halves, row_space& s) {
    const float inf = 1e15f;
    const int n = width + 2;
    float* f = s.f.data();
    float* z = s.z.data();
    int* v = s.v.data();
    f[0] = 0.0f;
    std::copy(row, row + width, f + 1);
    f[n - 1] = 0.0f;

    // The lower envelope of the parabolas q -> (q - p)^2 + f[p]: v holds their p, z where each begins.
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (int q = 1; q < n; ++q) {
        const float fq = f[q];
        for (;; --k) {
            const int p = v[k];
            const float s_q = (fq + squares[q] - f[p] - squares[p]) * halves[q - p];
            if (s_q > z[k]) {
                ++k;
                v[k] = q;
                z[k] = s_q;
                z[k + 1] = inf;
                break;
            }
        }
    }

    // Which parabola is lowest at each picture column, then the square roots in one straight sweep.
    float* base = s.base.data();
    int* offset = s.offset.data();
    k = 0;
    for (int q = 1; q <= width; ++q) {
        while (z[k + 1] < static_cast<float>(q)) ++k;
        const int p = v[k];
        offset[q - 1] = q - p;
        base[q - 1] = f[p];
    }
    float largest = 0.0f;
    for (int x = 0; x < width; ++x) {
        const float o = static_cast<float>(offset[x]);
        const float sum = o * o + base[x];  // o * o is exact: (float)(o * o), as the table of squares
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
    std::vector<float> row_largest(static_cast<std::size_t>(rows), 0.0f);
    cv::parallel_for_(
        cv::Range(0, rows),
        [&](const cv::Range& r) {
            row_space space(n);
            for (int y = r.start; y < r.end; ++y)
                row_largest[static_cast<std::size_t>(y)] =
                    row_distances(map.distance.ptr<float>(y), width, squares.data(), halves.data(), space);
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
