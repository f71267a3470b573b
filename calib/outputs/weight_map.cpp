#include "weight_map.h"
#include "os/work_memory.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qvs {
namespace calib {

// The map is the exact two-pass Euclidean transform of the mask inside a ring of outside pixels,
// float for float the one the blend weights have always come from (OpenCV's precise distance
// transform): the same squared column distances, the same lower envelope of parabolas built in
// the ring's coordinates with the same float steps, the same square root. What changed is only
// the way through memory and the branches: columns swept row by row (16-bit whole numbers, in
// vectors) instead of one column at a time, no framed copy of the mask, runs of outside pixels added
// to the envelope without a comparison, the largest distance found while the rows are written.
namespace {

// Row y of the map as whole numbers of type T.
template <typename T>
inline T* column_row(cv::Mat& map, int y) {
    return reinterpret_cast<T*>(map.ptr<float>(y));
}

// Masks of 16 pixels, widened to two vectors of 16-bit lanes all ones where the pixel is inside.
inline void inside16(const uint8_t* g, cv::v_uint16x8& lo, cv::v_uint16x8& hi) {
    const cv::v_uint8x16 in = cv::v_load(g) > cv::v_setall_u8(128);
    cv::v_uint8x16 a, b;
    cv::v_zip(in, in, a, b);
    lo = cv::v_reinterpret_as_u16(a);
    hi = cv::v_reinterpret_as_u16(b);
}

// The sweeps in vectors of 16-bit distances where T is 16 bits; returns the first column left over.
template <typename T>
int below_vectors(const uint8_t*, const T*, T*, int x0, int) {
    return x0;
}
template <>
int below_vectors<uint16_t>(const uint8_t* g, const uint16_t* below, uint16_t* d, int x0, int x1) {
    const cv::v_uint16x8 one = cv::v_setall_u16(1);
    int x = x0;
    for (; x + 16 <= x1; x += 16) {
        cv::v_uint16x8 lo, hi;
        inside16(g + x, lo, hi);
        cv::v_store(d + x, (cv::v_load(below + x) + one) & lo);
        cv::v_store(d + x + 8, (cv::v_load(below + x + 8) + one) & hi);
    }
    return x;
}
template <typename T>
int above_vectors(const uint8_t*, T*, T*, int x0, int) {
    return x0;
}
template <>
int above_vectors<uint16_t>(const uint8_t* g, uint16_t* up, uint16_t* d, int x0, int x1) {
    const cv::v_uint16x8 one = cv::v_setall_u16(1);
    int x = x0;
    for (; x + 16 <= x1; x += 16) {
        cv::v_uint16x8 lo, hi;
        inside16(g + x, lo, hi);
        const cv::v_uint16x8 u0 = (cv::v_load(up + x - x0) + one) & lo, u1 = (cv::v_load(up + x - x0 + 8) + one) & hi;
        cv::v_store(up + x - x0, u0);
        cv::v_store(up + x - x0 + 8, u1);
        cv::v_store(d + x, cv::v_min(u0, cv::v_load(d + x)));
        cv::v_store(d + x + 8, cv::v_min(u1, cv::v_load(d + x + 8)));
    }
    return x;
}

// Columns [x0, x1): the distance of each pixel to the nearest outside pixel of its column, as a whole
// number of type T kept at the start of the pixel's own float in the map (the row pass reads a row
// before it writes it): half the bytes of floats through memory when T is 16 bits. Upwards first, the
// distance to the nearest outside pixel at or below; then downwards, the nearer of that and the one
// above.
template <typename T>
void column_distances(const cv::Mat& gray, cv::Mat& map, int x0, int x1, std::vector<T>& above) {
    const int rows = gray.rows;
    {
        const uint8_t* g = gray.ptr<uint8_t>(rows - 1);
        T* d = column_row<T>(map, rows - 1);
        for (int x = x0; x < x1; ++x) d[x] = g[x] > 128 ? T(1) : T(0);
    }
    for (int y = rows - 2; y >= 0; --y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const T* below = column_row<T>(map, y + 1);
        T* d = column_row<T>(map, y);
        for (int x = below_vectors<T>(g, below, d, x0, x1); x < x1; ++x) d[x] = g[x] > 128 ? T(below[x] + 1) : T(0);
    }
    above.assign(static_cast<std::size_t>(x1 - x0), T(0));
    T* up = above.data();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        T* d = column_row<T>(map, y);
        for (int x = above_vectors<T>(g, up, d, x0, x1); x < x1; ++x) {
            const T u = g[x] > 128 ? T(up[x - x0] + 1) : T(0);
            up[x - x0] = u;
            d[x] = std::min(u, d[x]);
        }
    }
}

// Work space of the rows of one thread, allocated once per band of rows.
template <typename T>
struct row_space {
    std::vector<T> column;
    std::vector<float> f, g, z, base;
    std::vector<int> v, offset, first;
    explicit row_space(int n)
        : column(static_cast<std::size_t>(n)), f(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n)),
          z(static_cast<std::size_t>(n) + 1), base(static_cast<std::size_t>(n)), v(static_cast<std::size_t>(n)),
          offset(static_cast<std::size_t>(n)), first(static_cast<std::size_t>(n) + 2) {}
};

// One row: its column distances become distances. Positions count in the ring's
// coordinates (the ring's columns 0 and n - 1 are outside, at distance 0), so every float step
// sees the numbers it always saw. Returns the row's largest squared distance.
//
// When every square and column distance is a whole number below 2^24 (whole_sums), each sum and
// difference of them is exact in floats in any order, so f[q] + q^2 is added once per column instead
// of once per comparison: (fq + q^2 - f[p] - p^2) is the same float either way.
template <bool whole_sums, typename T>
float row_distances(float* row, int width, const float* squares, const float* halves, row_space<T>& s) {
    const float inf = 1e15f;
    const int n = width + 2;
    float* f = s.f.data();
    float* g = s.g.data();
    float* z = s.z.data();
    int* v = s.v.data();
    // The row's column distances, copied out before the row is written; their squares are
    // (float)(c * c) of the float c, as a table of squares holds them.
    T* column = s.column.data();
    std::memcpy(column, row, static_cast<std::size_t>(width) * sizeof(T));
    f[0] = 0.0f;
    for (int q = 1; q <= width; ++q) {
        const float c = static_cast<float>(column[q - 1]);
        f[q] = c * c;
    }
    f[n - 1] = 0.0f;
    if (whole_sums)
        for (int q = 0; q < n; ++q) g[q] = f[q] + squares[q];

    // The lower envelope of the parabolas q -> (q - p)^2 + f[p]: v holds their p, z where each begins.
    // Only z[k] is read while it is built, so the end mark after the last one is set once.
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    for (int q = 1; q < n; ++q) {
        // Outside after outside: the parabola of q - 1 begins at or before q - 1.5 and meets this one
        // at (q^2 - (q - 1)^2) / 2 = q - 0.5, exactly so in floats; nothing is removed.
        if (whole_sums && f[q] == 0.0f && f[q - 1] == 0.0f) {
            ++k;
            v[k] = q;
            z[k] = static_cast<float>(q) - 0.5f;
            continue;
        }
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

    // Which parabola is lowest at each picture column: the last k with z[k] < q (the marks rise). Each
    // parabola's p is written at the first column past its mark, later ones over earlier ones, and a
    // running maximum carries it on to the columns after (p rises with k): no branch that guesses.
    int* first = s.first.data();
    std::fill(first, first + n + 1, 0);
    const float right = static_cast<float>(width) + 1.0f;
    for (int j = 0; j <= k; ++j) first[static_cast<int>(std::min(std::max(z[j], 0.0f), right)) + 1] = v[j];
    float* base = s.base.data();
    int* offset = s.offset.data();
    int p = 0;
    for (int q = 1; q <= width; ++q) {
        p = std::max(p, first[q]);
        offset[q - 1] = q - p;
        base[q - 1] = f[p];  // whole numbers when whole_sums: g[p] - p^2 is the same float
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

// The column distances as T, then the rows; returns the largest squared distance.
template <typename T>
float transform(const cv::Mat& gray, cv::Mat& map) {
    const int rows = gray.rows, width = gray.cols, n = width + 2;

    // Bands of columns wide enough for whole cache lines, swept by as many threads as OpenCV gives.
    constexpr int band = 512;
    cv::parallel_for_(cv::Range(0, (width + band - 1) / band), [&](const cv::Range& r) {
        std::vector<T> above;
        for (int b = r.start; b < r.end; ++b)
            column_distances(gray, map, b * band, std::min(width, (b + 1) * band), above);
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
            row_space<T> space(n);
            for (int y = r.start; y < r.end; ++y)
                row_largest[static_cast<std::size_t>(y)] =
                    whole_sums ? row_distances<true>(map.ptr<float>(y), width, squares.data(), halves.data(), space)
                               : row_distances<false>(map.ptr<float>(y), width, squares.data(), halves.data(), space);
        },
        std::max(1.0, rows / 32.0));
    return *std::max_element(row_largest.begin(), row_largest.end());
}

}  // namespace

void make_weight_map(const cv::Mat& gray, weight_map& map) {
    CV_Assert(gray.type() == CV_8UC1);
    const uchar* before = map.distance.data;
    map.distance.create(gray.rows, gray.cols, CV_32F);
    // A new map, not yet written: on large pages its pages are faulted in a few hundred times fewer,
    // and the tables' reads all over it miss the page tables far less.
    if (map.distance.data != before)
        os::prefer_large_pages_at(map.distance.data, size_t(map.distance.dataend - map.distance.datastart));
    map.dmax = 1.0;
    if (gray.empty()) return;
    // A column distance is at most the number of rows: 16 bits hold it for any picture of fewer than
    // 65536 rows.
    const float largest =
        gray.rows < 65536 ? transform<uint16_t>(gray, map.distance) : transform<uint32_t>(gray, map.distance);
    // The square root keeps order, so the root of the largest square is the largest distance.
    map.dmax = std::max(1.0, static_cast<double>(std::sqrt(largest)));
}

weight_map make_weight_map(const cv::Mat& gray) {
    weight_map map;
    make_weight_map(gray, map);
    return map;
}

}  // namespace calib
}  // namespace qvs
