#include "blend_mask.h"

#include "lut_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <iostream>
#include <limits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qvs::lut {

namespace {

uint16_t* mask_buffer(const znQVS_LUT_MASK& mask, std::size_t i) {
    return static_cast<uint16_t*>(const_cast<void*>(address_of(mask.u64MaskVirAddr[i])));
}

std::size_t pixel_count(int width, int height) {
    return static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
}

// Distance of a box pixel to the box's nearest edge (0 on the edge).
inline int64_t box_inset(const mask_geometry& g, int64_t x, int64_t y) {
    return std::min(std::min(x - g.x0, g.x1 - 1 - x), std::min(y - g.y0, g.y1 - 1 - y));
}

// A float row bound clamped to the picture before it becomes an integer.
int clamp_row(float v, int height) {
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(height)) return height;
    return static_cast<int>(v);
}

}  // namespace

mask_geometry make_mask_geometry(const znQVS_MASK_DEFINE& shape, int width, int height) {
    mask_geometry g{};
    g.cx = width / 2 + int64_t{shape.s32OffsetH};
    g.cy = height / 2 + int64_t{shape.s32OffsetV};
    g.a = shape.u32HalfMajorAxis;
    g.b = shape.u32HalfMinorAxis;
    g.x0 = std::min<int64_t>(std::max<int64_t>(g.cx - g.a, 0), width);
    g.x1 = std::max<int64_t>(std::min<int64_t>(g.cx + g.a, width), 0);
    g.y0 = std::min<int64_t>(std::max<int64_t>(g.cy - g.b, 0), height);
    g.y1 = std::max<int64_t>(std::min<int64_t>(g.cy + g.b, height), 0);
    return g;
}

lut_result build_blend_mask(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max) {
    if (mask.bInputYuvMask == ZN_TRUE) return user_mask_max(mask, width, height, i, max);
    uint16_t* out = mask_buffer(mask, 0);
    if (out == nullptr) {
        std::cout << "u64MaskVirAddr[0] should not be NULL, which got:" << static_cast<int64_t>(mask.u64MaskVirAddr[0])
                  << std::endl;
        return lut_result::rejected_input;
    }
    const znQVS_MASK_DEFINE& shape = mask.stMaskDefine[i];
    // The rectangle and the ellipse write every pixel themselves, zeros included: one pass over the
    // buffer, not two.
    const bool writes_every_pixel = static_cast<int>(shape.enMaskShape) == QVS_MASK_SHAPE_RECT ||
                                    (static_cast<int>(shape.enMaskShape) == QVS_MASK_SHAPE_ELLIPSE &&
                                     shape.u32HalfMajorAxis != shape.u32HalfMinorAxis);
    if (!writes_every_pixel) std::memset(out, 0, pixel_count(width, height) * sizeof(uint16_t));
    switch (static_cast<int>(shape.enMaskShape)) {
        case QVS_MASK_SHAPE_RECT: return blend_mask_rect(mask, width, height, i, max);
        case QVS_MASK_SHAPE_ELLIPSE:
            if (shape.u32HalfMajorAxis == shape.u32HalfMinorAxis) return blend_mask_circle(mask, width, height, i, max);
            return blend_mask_ellipse(mask, width, height, i, max);
        default: return lut_result::rejected_input;
    }
}

lut_result user_mask_max(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max) {
    max = 0.0;
    const uint16_t* in = mask_buffer(mask, i);
    if (in == nullptr) {
        std::cout << "input.u64MaskVirAddr[" << i
                  << "] should not be NULL, which got:" << static_cast<int64_t>(mask.u64MaskVirAddr[i]) << std::endl;
        return lut_result::rejected_input;
    }
    const std::size_t n = pixel_count(width, height);
    uint16_t largest = 0;
    for (std::size_t k = 0; k < n; ++k) largest = std::max(largest, in[k]);
    max = largest;
    return lut_result::ok;
}

lut_result blend_mask_rect(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max) {
    max = 0.0;
    uint16_t* out = mask_buffer(mask, 0);
    const mask_geometry g = make_mask_geometry(mask.stMaskDefine[i], width, height);
    if (g.x0 >= g.x1 || g.y0 >= g.y1) {
        std::memset(out, 0, pixel_count(width, height) * sizeof(uint16_t));
        return lut_result::ok;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    std::memset(out, 0, static_cast<std::size_t>(g.y0) * w * sizeof(uint16_t));
    std::memset(out + static_cast<std::size_t>(g.y1) * w, 0,
                static_cast<std::size_t>(height - g.y1) * w * sizeof(uint16_t));
    // Each pixel is 1 + min(distance to the nearest box column edge, distance to the nearest row
    // edge): the column profile, capped per row. Values stay below 4098 (sides up to 8192).
    const std::size_t span = static_cast<std::size_t>(g.x1 - g.x0);
    std::vector<int16_t> profile(span);
    for (int64_t x = g.x0; x < g.x1; ++x)
        profile[static_cast<std::size_t>(x - g.x0)] = static_cast<int16_t>(1 + std::min(x - g.x0, g.x1 - 1 - x));
    for (int64_t y = g.y0; y < g.y1; ++y) {
        const int16_t cap = static_cast<int16_t>(1 + std::min(y - g.y0, g.y1 - 1 - y));
        uint16_t* line = out + y * width;
        std::memset(line, 0, static_cast<std::size_t>(g.x0) * sizeof(uint16_t));
        std::memset(line + g.x1, 0, static_cast<std::size_t>(width - g.x1) * sizeof(uint16_t));
        int16_t* row = reinterpret_cast<int16_t*>(line + g.x0);
        for (std::size_t k = 0; k < span; ++k) row[k] = std::min(profile[k], cap);
    }
    // The largest value sits where the highest column peak meets the highest row cap.
    const int64_t peak_x = profile[(span - 1) / 2], peak_y = 1 + (g.y1 - g.y0 - 1) / 2;
    max = static_cast<double>(std::min(peak_x, peak_y));
    return lut_result::ok;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Columns from .. to - 1 of row y of the circle, eight at a time, the weights of those outside it 0;
// returns the largest weight. Exact as the direct evaluation while the half axis is below 2^26:
// then every dx^2 + dy^2 is a whole number below 2^53, which doubles hold as the 64-bit integers do.
__attribute__((target("avx2"))) int32_t circle_row_avx2(const mask_geometry& g, float r, int64_t y, int64_t from,
                                                        int64_t to, uint16_t* row) {
    const double dy = static_cast<double>(y - g.cy);
    const __m256d dy2 = _mm256_set1_pd(dy * dy), cx = _mm256_set1_pd(static_cast<double>(g.cx));
    const __m256d low = _mm256_set_pd(3, 2, 1, 0), high = _mm256_set_pd(7, 6, 5, 4);
    const __m256 rv = _mm256_set1_ps(r);
    const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0), one = _mm256_set1_epi32(1);
    const __m256i x0 = _mm256_set1_epi32(static_cast<int32_t>(g.x0)),
                  x1 = _mm256_set1_epi32(static_cast<int32_t>(g.x1 - 1));
    const __m256i row_inset = _mm256_set1_epi32(static_cast<int32_t>(std::min(y - g.y0, g.y1 - 1 - y)));
    __m256i largest = _mm256_setzero_si256();
    int64_t x = from;
    for (; x + 8 <= to; x += 8) {
        const __m256d xd = _mm256_set1_pd(static_cast<double>(x));
        const __m256d dxa = _mm256_sub_pd(_mm256_add_pd(xd, low), cx), dxb = _mm256_sub_pd(_mm256_add_pd(xd, high), cx);
        const __m128 da = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dxa, dxa), dy2)));
        const __m128 db = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dxb, dxb), dy2)));
        const __m256 d = _mm256_set_m128(db, da);
        const __m256i inside = _mm256_castps_si256(_mm256_cmp_ps(rv, d, _CMP_GT_OQ));
        const __m256i depth = _mm256_cvttps_epi32(_mm256_sub_ps(rv, d));
        const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(x)), lanes);
        const __m256i inset =
            _mm256_min_epi32(_mm256_min_epi32(_mm256_sub_epi32(xi, x0), _mm256_sub_epi32(x1, xi)), row_inset);
        const __m256i w = _mm256_and_si256(_mm256_add_epi32(_mm256_min_epi32(depth, inset), one), inside);
        largest = _mm256_max_epi32(largest, w);
        const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), packed);
    }
    alignas(32) int32_t top[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(top), largest);
    int64_t result = *std::max_element(top, top + 8);
    for (; x < to; ++x) {
        const int64_t dx = x - g.cx;
        const float d = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + (y - g.cy) * (y - g.cy))));
        if (!(r > d)) continue;
        const int64_t v = std::min(static_cast<int64_t>(r - d), box_inset(g, x, y)) + 1;
        row[x] = static_cast<uint16_t>(v);
        result = std::max(result, v);
    }
    return static_cast<int32_t>(result);
}

}  // namespace
#endif

lut_result blend_mask_circle(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max) {
    max = 0.0;
    uint16_t* out = mask_buffer(mask, 0);
    znQVS_MASK_DEFINE shape = mask.stMaskDefine[i];
    shape.u32HalfMinorAxis = shape.u32HalfMajorAxis;
    const mask_geometry g = make_mask_geometry(shape, width, height);
    const float r = static_cast<float>(g.a);
    int64_t largest = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && g.a < (int64_t{1} << 26)) {
        // Only the pixels within r + 1 of the centre can be inside; the rest keep their zeros.
        const double reach = static_cast<double>(r) + 1.0;
        for (int64_t y = g.y0; y < g.y1; ++y) {
            const double dy = static_cast<double>(y - g.cy), left = reach * reach - dy * dy;
            if (!(left > 0.0)) continue;
            const int64_t half = static_cast<int64_t>(std::sqrt(left)) + 1;
            const int64_t from = std::max(g.x0, g.cx - half), to = std::min(g.x1, g.cx + half + 1);
            if (from < to) largest = std::max<int64_t>(largest, circle_row_avx2(g, r, y, from, to, out + y * width));
        }
        max = static_cast<double>(largest);
        return lut_result::ok;
    }
#endif
    for (int64_t y = g.y0; y < g.y1; ++y) {
        const int64_t dy = y - g.cy;
        uint16_t* row = out + y * width;
        for (int64_t x = g.x0; x < g.x1; ++x) {
            const int64_t dx = x - g.cx;
            const float d = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
            if (!(r > d)) continue;
            const float inside = r - d;
            const int64_t v = std::min(static_cast<int64_t>(inside), box_inset(g, x, y)) + 1;
            row[x] = static_cast<uint16_t>(v);
            largest = std::max(largest, v);
        }
    }
    max = static_cast<double>(largest);
    return lut_result::ok;
}

namespace {

// The border samples of one quarter of the ellipse, sorted by column so that, along a row, their
// squared distances (x - sx)^2 + (y - sy)^2 are parabolas of one shape ordered by their axes.
struct quarter_samples {
    static constexpr int count = 100;
    float sx[count], sy[count];
    double s[count];         // sx, for the envelope's arithmetic
    double half_gap[count];  // 0.5 / (s[k + 1] - s[k]), where the columns rise strictly
    double mid[count];       // 0.5 * (s[k + 1] + s[k])
    bool rising = false;     // every column strictly right of the one before
};

// What one row needs of one quarter: each sample's squared row distance and the lower envelope of
// the samples' parabolas (members by sorted position, and where each one's reign ends).
struct row_envelope {
    float h[quarter_samples::count];
    double hd[quarter_samples::count];
    int member[quarter_samples::count];
    double end[quarter_samples::count];
    int size = 0;
};

// Where parabola j stops lying above parabola k along the row (s_j > s_k).
inline double crossing(const quarter_samples& q, const row_envelope& e, int j, int k) {
    return 0.5 * ((e.hd[j] - e.hd[k]) / (q.s[j] - q.s[k]) + (q.s[j] + q.s[k]));
}

// floor and ceil of a value already clamped near the picture, without a library call.
inline int64_t floor_of(double v) {
    const int64_t t = static_cast<int64_t>(v);
    return t - (static_cast<double>(t) > v ? 1 : 0);
}
inline int64_t ceil_of(double v) {
    const int64_t t = static_cast<int64_t>(v);
    return t + (static_cast<double>(t) < v ? 1 : 0);
}

inline double parabola(const quarter_samples& q, const row_envelope& e, int k, double x) {
    const double d = x - q.s[k];
    return d * d + e.hd[k];
}

void row_distances(const quarter_samples& q, float yf, row_envelope& e) {
    for (int k = 0; k < quarter_samples::count; ++k) {
        const float dy = yf - q.sy[k];
        e.h[k] = dy * dy;
        e.hd[k] = e.h[k];
    }
}

// The envelope of the row whose distances row_distances has set.
void build_envelope(const quarter_samples& q, row_envelope& e) {
    constexpr int n = quarter_samples::count;
    e.size = 0;
    for (int k = 0; k < n; ++k) {
        while (e.size > 0) {
            const int top = e.member[e.size - 1];
            if (q.s[k] == q.s[top]) {
                if (e.hd[k] >= e.hd[top]) break;
                --e.size;  // same axis, lower: the old one never leads
                continue;
            }
            if (e.size > 1 && crossing(q, e, k, top) <= e.end[e.size - 2]) {
                --e.size;
                continue;
            }
            break;
        }
        if (e.size > 0 && q.s[k] == q.s[e.member[e.size - 1]]) continue;  // never below the one kept
        if (e.size > 0) e.end[e.size - 1] = crossing(q, e, k, e.member[e.size - 1]);
        e.member[e.size++] = k;
    }
    e.end[e.size - 1] = std::numeric_limits<double>::infinity();
}

// Squared distances from the columns of a span to each column's lead sample (its column and its
// squared row distance), in the operations and the order of the direct evaluation (dx*dx + dy*dy in
// floats, nothing fused). Built for AVX2 as well where the processor has it.
// Not under ThreadSanitizer: the clone's resolver runs while the loader relocates the library,
// before the sanitizer's runtime is ready, and its instrumentation crashes the program at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void lead_d2(const float* xs, const float* lead_x, const float* lead_h, int n, float* best) {
    for (int i = 0; i < n; ++i) {
        const float dx = xs[i] - lead_x[i];
        best[i] = dx * dx + lead_h[i];
    }
}

// The same for one sample over a few columns, kept where it comes nearer.
inline void min_d2(const float* xs, int64_t from, int64_t to, float sx, float h, float* best) {
    for (int64_t x = from; x <= to; ++x) {
        const float dx = xs[x] - sx;
        const float d2 = dx * dx + h;
        if (d2 < best[x]) best[x] = d2;
    }
}

// A pixel's weight: min(trunc(sqrt(d2) + 1), its distance to the picture's edge). The edge distance
// is a whole number below 2^24, so taking the min before truncating gives the same.
inline int32_t weight(float d2, float edge) {
    const float e = std::sqrt(d2) + 1.0f;
    return static_cast<int32_t>(e < edge ? e : edge);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int32_t finish_span_avx2(const float* best, const float* edge_x, float edge_y,
                                                         uint16_t* out, int n) {
    const __m256 one = _mm256_set1_ps(1.0f), ey = _mm256_set1_ps(edge_y);
    __m256i largest = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = _mm256_add_ps(_mm256_sqrt_ps(_mm256_loadu_ps(best + i)), one);
        const __m256 edge = _mm256_min_ps(_mm256_loadu_ps(edge_x + i), ey);
        const __m256i w = _mm256_cvttps_epi32(_mm256_min_ps(e, edge));
        largest = _mm256_max_epi32(largest, w);
        // Weights are below 2^16 (an edge distance under 8192): the 16-bit pack keeps them.
        const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    int32_t top = 0;
    for (int32_t l : lanes) top = std::max(top, l);
    for (; i < n; ++i) {
        const int32_t w = weight(best[i], std::min(edge_x[i], edge_y));
        out[i] = static_cast<uint16_t>(w);
        top = std::max(top, w);
    }
    return top;
}

// Sixteen columns at a time where the processor has AVX-512. GCC 12's AVX-512 headers start their
// intrinsics from a deliberately undefined register and its -Wall then warns of it in every caller.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) int32_t finish_span_avx512(const float* best, const float* edge_x, float edge_y,
                                                              uint16_t* out, int n) {
    const __m512 one = _mm512_set1_ps(1.0f), ey = _mm512_set1_ps(edge_y);
    __m512i largest = _mm512_setzero_si512();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 e = _mm512_add_ps(_mm512_sqrt_ps(_mm512_loadu_ps(best + i)), one);
        const __m512 edge = _mm512_min_ps(_mm512_loadu_ps(edge_x + i), ey);
        const __m512i w = _mm512_cvttps_epi32(_mm512_min_ps(e, edge));
        largest = _mm512_max_epi32(largest, w);
        // Weights are below 2^16 (an edge distance under 8192): the saturating narrowing keeps them.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtusepi32_epi16(w));
    }
    int32_t top = _mm512_reduce_max_epi32(largest);
    for (; i < n; ++i) {
        const int32_t w = weight(best[i], std::min(edge_x[i], edge_y));
        out[i] = static_cast<uint16_t>(w);
        top = std::max(top, w);
    }
    return top;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int32_t finish_span_sse2(const float* best, const float* edge_x, float edge_y, uint16_t* out, int n) {
    const __m128 one = _mm_set1_ps(1.0f), ey = _mm_set1_ps(edge_y);
    int32_t top = 0;
    int i = 0;
    alignas(16) int32_t lanes[4];
    for (; i + 4 <= n; i += 4) {
        const __m128 e = _mm_add_ps(_mm_sqrt_ps(_mm_loadu_ps(best + i)), one);
        const __m128 edge = _mm_min_ps(_mm_loadu_ps(edge_x + i), ey);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvttps_epi32(_mm_min_ps(e, edge)));
        for (int l = 0; l < 4; ++l) {
            out[i + l] = static_cast<uint16_t>(lanes[l]);
            top = std::max(top, lanes[l]);
        }
    }
    for (; i < n; ++i) {
        const int32_t w = weight(best[i], std::min(edge_x[i], edge_y));
        out[i] = static_cast<uint16_t>(w);
        top = std::max(top, w);
    }
    return top;
}
#endif

// Writes a span's weights and returns the largest.
int32_t finish_span(const float* best, const float* edge_x, float edge_y, uint16_t* out, int n) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx512 = __builtin_cpu_supports("avx512f"), avx2 = __builtin_cpu_supports("avx2");
    if (avx512) return finish_span_avx512(best, edge_x, edge_y, out, n);
    if (avx2) return finish_span_avx2(best, edge_x, edge_y, out, n);
    return finish_span_sse2(best, edge_x, edge_y, out, n);
#else
    int32_t top = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t w = weight(best[i], std::min(edge_x[i], edge_y));
        out[i] = static_cast<uint16_t>(w);
        top = std::max(top, w);
    }
    return top;
#endif
}

// best[x] for columns xa .. xb-1 of one row: the smallest float squared distance to the quarter's
// samples, exactly as comparing all of them would give. Along the row each sample's squared
// distance is a parabola of one shape; the lower envelope says which sample leads over each
// stretch of columns. Floats round each distance by under 3 parts in 10^7, so a sample whose exact
// distance comes within a part in 10^6 of the envelope may still be the nearest in floats; it is
// also evaluated where it does. The difference of two parabolas is linear in x, so a sample comes
// nearest the envelope at the crossing of the two members it lies between (in column order), and
// only a few columns around each crossing need more than the leader.
void nearest_in_span_general(const quarter_samples& q, int64_t xa, int64_t xb, const float* xs, row_envelope& e,
                             float* lead_x, float* lead_h, float* best) {
    build_envelope(q, e);
    constexpr double tolerance = 1e-6;
    const double left = static_cast<double>(xa), right = static_cast<double>(xb - 1);
    // Each stretch's leader, and the largest envelope value over the span.
    int first = 0;
    while (e.end[first] < left) ++first;
    double top = 0.0;
    for (int m = first; m < e.size; ++m) {
        const int k = e.member[m];
        const double from = m == first ? left : std::max(left, e.end[m - 1]);
        const double to = std::min(right, e.end[m]);
        top = std::max({top, parabola(q, e, k, from), parabola(q, e, k, to)});
        const int64_t px0 = m == first ? xa : std::max<int64_t>(xa, floor_of(e.end[m - 1]) + 1);
        const int64_t px1 = e.end[m] >= right ? xb - 1 : floor_of(e.end[m]);
        for (int64_t x = px0; x <= px1; ++x) {
            lead_x[x] = q.sx[k];
            lead_h[x] = e.h[k];
        }
        if (e.end[m] >= right) break;
    }
    lead_d2(xs + xa, lead_x + xa, lead_h + xa, static_cast<int>(xb - xa), best + xa);

    const double allowed = tolerance * top + std::numeric_limits<double>::min();
    auto window = [&](double from, double to, int k) {
        const int64_t c0 = from <= left ? xa : ceil_of(std::min(from, right + 1.0));
        const int64_t c1 = to >= right ? xb - 1 : floor_of(std::max(to, left - 1.0));
        if (c0 <= c1) min_d2(xs, c0, c1, q.sx[k], e.h[k], best);
    };
    // Samples before the first member or after the last share its column: compared everywhere.
    for (int j = 0; j < e.member[0]; ++j) window(left, right, j);
    for (int j = e.member[e.size - 1] + 1; j < quarter_samples::count; ++j) window(left, right, j);
    for (int m = 0; m + 1 < e.size; ++m) {
        const double z = e.end[m];
        const int p = e.member[m], r = e.member[m + 1];
        const double reach = allowed / (2.0 * (q.s[r] - q.s[p])) + 1.0;
        if (z + reach < left || z - reach > right) continue;
        window(z - reach, z + reach, p);
        window(z - reach, z + reach, r);
        const double level = parabola(q, e, p, z);
        for (int j = p + 1; j < r; ++j) {
            const double gap = parabola(q, e, j, z) - level;
            if (gap > allowed) continue;
            const double from = q.s[j] > q.s[p] ? z - (allowed - gap) / (2.0 * (q.s[j] - q.s[p])) - 1.0 : left;
            const double to = q.s[r] > q.s[j] ? z + (allowed - gap) / (2.0 * (q.s[r] - q.s[j])) + 1.0 : right;
            window(from, to, j);
        }
    }
}

// Blocks of columns as one vector of floats: GCC's and clang's vector types keep a block in
// vector registers in every build (a plain loop here was left scalar). Eight lanes with AVX2 or
// less, sixteen with AVX-512 (sixteen on AVX2 alone came out far slower than eight).
constexpr int spare_columns = 16;  // the widest block, which may run past a span's end
#if defined(__GNUC__)
#define QVS_BLOCK_INLINE inline __attribute__((always_inline))
template <int lanes>
struct column_block {
    typedef float type __attribute__((vector_size(lanes * sizeof(float))));
};
template <int lanes>
QVS_BLOCK_INLINE float largest_of(const typename column_block<lanes>::type& v) {
    float top = v[0];
    for (int i = 1; i < lanes; ++i) top = std::max(top, v[i]);
    return top;
}
// One block of columns, each compared with three samples (column, squared row distance), in the
// direct evaluation's operations; peak keeps the largest result.
template <int lanes>
QVS_BLOCK_INLINE void nearest_of_three(const float* xs, float* best, float s0, float h0, float s1, float h1, float s2,
                                       float h2, typename column_block<lanes>::type& peak) {
    typename column_block<lanes>::type x;
    std::memcpy(&x, xs, sizeof x);
    const auto d0 = x - s0, d1 = x - s1, d2 = x - s2;
    const auto e0 = d0 * d0 + h0, e1 = d1 * d1 + h1, e2 = d2 * d2 + h2;
    const auto m = e0 < e1 ? e0 : e1;
    const auto r = m < e2 ? m : e2;
    peak = r > peak ? r : peak;
    std::memcpy(best, &r, sizeof r);
}
#else
#define QVS_BLOCK_INLINE inline
template <int lanes>
struct column_block {
    struct type {
        float v[lanes] = {};
    };
};
template <int lanes>
inline float largest_of(const typename column_block<lanes>::type& v) {
    return *std::max_element(v.v, v.v + lanes);
}
template <int lanes>
inline void nearest_of_three(const float* xs, float* best, float s0, float h0, float s1, float h1, float s2, float h2,
                             typename column_block<lanes>::type& peak) {
    for (int i = 0; i < lanes; ++i) {
        const float d0 = xs[i] - s0, d1 = xs[i] - s1, d2 = xs[i] - s2;
        const float e0 = d0 * d0 + h0, e1 = d1 * d1 + h1, e2 = d2 * d2 + h2;
        const float m = e0 < e1 ? e0 : e1;
        best[i] = m < e2 ? m : e2;
        peak.v[i] = std::max(peak.v[i], best[i]);
    }
}
#endif

// The usual row, where every sample of the quarter leads somewhere along it (each crossing of two
// column neighbours lies right of the one before): the envelope needs no stack, and comparing each
// column with its leader and the leader's two neighbours covers every near tie of a crossing whose
// columns in doubt stay within the neighbours' stretches. A crossing whose columns in doubt reach
// further is compared over them as in the general case. False, with nothing written, for any other
// row. Writes up to lanes - 1 floats past xb - 1 in best (xs and best have spare_columns more).
template <int lanes>
QVS_BLOCK_INLINE bool all_lead_span(const quarter_samples& q, int64_t xa, int64_t xb, const float* xs, row_envelope& e,
                                    float* best) {
    constexpr int n = quarter_samples::count;
    if (!q.rising) return false;
    // z[k]: where sample k + 1 takes the lead from sample k. A product with the stored half inverse
    // rounds differently from the general case's quotient, by far less than the column of margin
    // that every window of doubt keeps.
    double zs[n + 1];  // the crossings between two infinite ends
    zs[0] = -std::numeric_limits<double>::infinity();
    double* z = zs + 1;
    for (int k = 0; k + 1 < n; ++k) z[k] = (e.hd[k + 1] - e.hd[k]) * q.half_gap[k] + q.mid[k];
    z[n - 1] = std::numeric_limits<double>::infinity();
    int falling = 0;
    for (int k = 0; k + 2 < n; ++k) falling += z[k + 1] <= z[k];
    if (falling != 0) return false;

    // Sample k leads the columns after last[k - 1] up to last[k], clamped to the span. The clamped
    // crossing plus one is not negative, so truncation floors it.
    const double left = static_cast<double>(xa), right = static_cast<double>(xb - 1);
    int32_t last[n];
    for (int k = 0; k < n; ++k) {
        const double c = std::min(std::max(z[k], left - 1.0), right) + 1.0;
        last[k] = static_cast<int32_t>(c) - 1;
    }
    typename column_block<lanes>::type peak{};
    int64_t c0 = xa;
    for (int k = 0; k < n && c0 < xb; ++k) {
        const int64_t c1 = last[k];
        if (c1 < c0) continue;
        const int lo = k > 0 ? k - 1 : k, hi = k + 1 < n ? k + 1 : k;
        for (int64_t x = c0; x <= c1; x += lanes)
            nearest_of_three<lanes>(xs + x, best + x, q.sx[lo], e.h[lo], q.sx[k], e.h[k], q.sx[hi], e.h[hi], peak);
        c0 = c1 + 1;
    }
    // A float distance is within 2.4e-7 of its exact value, so a sample can come nearer than a
    // column's leader in floats only where its exact distance is within 4.8e-7 of the leader's;
    // the tolerance counts from the largest distance found in the span (a block's columns past its
    // stretch only raise it).
    const double top = largest_of<lanes>(peak);

    // Crossings whose columns in doubt reach past a neighbour's stretch (rare: a few in a picture).
    const double allowed = 1e-6 * top + std::numeric_limits<double>::min();
    int64_t doubt[n];
    int64_t doubtful = 0;
    for (int m = 0; m + 1 < n; ++m) {
        const double reach = allowed * q.half_gap[m] + 1.0;
        const double from = zs[m + 1] - reach, to = zs[m + 1] + reach;
        doubt[m] = (to >= left) & (from <= right) & ((from <= zs[m]) | (to >= zs[m + 2]));
        doubtful += doubt[m];
    }
    for (int m = 0; doubtful > 0 && m + 1 < n; ++m) {
        if (!doubt[m]) continue;
        --doubtful;
        const double reach = allowed * q.half_gap[m] + 1.0;
        const int64_t w0 = z[m] - reach <= left ? xa : ceil_of(std::min(z[m] - reach, right + 1.0));
        const int64_t w1 = z[m] + reach >= right ? xb - 1 : floor_of(std::max(z[m] + reach, left - 1.0));
        if (w0 > w1) continue;
        min_d2(xs, w0, w1, q.sx[m], e.h[m], best);
        min_d2(xs, w0, w1, q.sx[m + 1], e.h[m + 1], best);
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f"))) bool all_lead_span_avx512(const quarter_samples& q, int64_t xa, int64_t xb,
                                                             const float* xs, row_envelope& e, float* best) {
    return all_lead_span<16>(q, xa, xb, xs, e, best);
}
__attribute__((target("avx2"))) bool all_lead_span_avx2(const quarter_samples& q, int64_t xa, int64_t xb,
                                                        const float* xs, row_envelope& e, float* best) {
    return all_lead_span<8>(q, xa, xb, xs, e, best);
}
#endif

bool nearest_in_span_all_lead(const quarter_samples& q, int64_t xa, int64_t xb, const float* xs, row_envelope& e,
                              float* best, vector_set widest) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx512 = __builtin_cpu_supports("avx512f"), avx2 = __builtin_cpu_supports("avx2");
    if (avx512 && widest == vector_set::widest) return all_lead_span_avx512(q, xa, xb, xs, e, best);
    if (avx2 && widest != vector_set::baseline) return all_lead_span_avx2(q, xa, xb, xs, e, best);
#endif
    return all_lead_span<8>(q, xa, xb, xs, e, best);
}

// best[x] for columns xa .. xb-1 of row yf (see nearest_in_span_general).
void nearest_in_span(const quarter_samples& q, float yf, int64_t xa, int64_t xb, const float* xs, row_envelope& e,
                     float* lead_x, float* lead_h, float* best, vector_set widest = vector_set::widest) {
    row_distances(q, yf, e);
    if (nearest_in_span_all_lead(q, xa, xb, xs, e, best, widest)) return;
    nearest_in_span_general(q, xa, xb, xs, e, lead_x, lead_h, best);
}

// A quarter's samples sorted by column (ties kept in order), and what its rows need of them.
void make_quarter(const float* sx, const float* sy, quarter_samples& q) {
    constexpr int n = quarter_samples::count;
    int order[n];
    for (int k = 0; k < n; ++k) order[k] = k;
    std::stable_sort(std::begin(order), std::end(order), [&](int l, int r) { return sx[l] < sx[r]; });
    for (int k = 0; k < n; ++k) {
        q.sx[k] = sx[order[k]];
        q.sy[k] = sy[order[k]];
        q.s[k] = sx[order[k]];
    }
    q.rising = true;
    for (int k = 0; k + 1 < n; ++k) {
        q.rising = q.rising && q.s[k + 1] > q.s[k];
        q.half_gap[k] = q.s[k + 1] > q.s[k] ? 0.5 / (q.s[k + 1] - q.s[k]) : 0.0;
        q.mid[k] = 0.5 * (q.s[k + 1] + q.s[k]);
    }
}

}  // namespace

void nearest_squared_distances(const float* px, const float* py, float y, int64_t xa, int64_t xb,
                               std::vector<float>& best, vector_set widest) {
    quarter_samples q;
    make_quarter(px, py, q);
    const std::size_t w = static_cast<std::size_t>(std::max<int64_t>(xb, 0));
    std::vector<float> xs(w + spare_columns), lead_x(w), lead_h(w);
    for (std::size_t x = 0; x < w + spare_columns; ++x) xs[x] = static_cast<float>(x);
    best.assign(w + spare_columns, 0.0f);
    if (xa >= xb) return;
    row_envelope envelope;
    nearest_in_span(q, y, xa, xb, xs.data(), envelope, lead_x.data(), lead_h.data(), best.data(), widest);
}

// Every pixel inside is weighed by its nearest border sample (400 of them, 100 a quarter, compared
// within the pixel's own quarter) and by its distance to the picture's edge. Rows are filled one at
// a time, left and right of the centre column, each pixel computed once.
lut_result blend_mask_ellipse(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max) {
    uint16_t* out = mask_buffer(mask, 0);
    const mask_geometry g = make_mask_geometry(mask.stMaskDefine[i], width, height);
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    const int rows = std::max(height, 0);

    // 400 border samples, a quarter each: 0..99 right above, 100..199 right below,
    // 200..299 left below, 300..399 left above (rows grow downward).
    constexpr int sample_count = 400;
    const double pi = std::acos(-1.0);
    float sx[sample_count], sy[sample_count];
    for (int k = 0; k < sample_count; ++k) {
        const double theta = k * pi / 200 - pi / 2;
        sx[k] = static_cast<float>(std::cos(theta) * static_cast<double>(g.a) + static_cast<double>(g.cx));
        sy[k] = static_cast<float>(std::sin(theta) * static_cast<double>(g.b) + static_cast<double>(g.cy));
    }
    quarter_samples quarters[4];  // by first sample / 100
    for (int part = 0; part < 4; ++part) make_quarter(sx + part * 100, sy + part * 100, quarters[part]);

    // Each column's rows [lo, hi), as the direct evaluation has them. Left of the centre a column's
    // rows hold those of every column before it, right of it those of every column after it: so a
    // row's pixels are one run, from the first left column that reaches it to the last right one.
    const double a2 = g.a == 0 ? 1.0 : static_cast<double>(g.a * g.a);
    const float cyf = static_cast<float>(g.cy);
    const int64_t split = std::clamp<int64_t>(g.cx, g.x0, g.x1);  // first column measured on the right
    std::vector<int64_t> run_from(static_cast<std::size_t>(rows), split), run_to(static_cast<std::size_t>(rows), split);
    auto column_rows = [&](int64_t x, int& lo, int& hi) {
        const int64_t dx = x - g.cx;
        const float u =
            static_cast<float>(static_cast<double>(g.b) * std::sqrt(1.0 - static_cast<double>(dx * dx) / a2));
        lo = clamp_row(std::ceil(cyf - u), height);
        hi = clamp_row(std::floor(cyf + u), height);
    };
    {
        int covered_lo = 0, covered_hi = 0;
        for (int64_t x = g.x0; x < split; ++x) {
            int lo, hi;
            column_rows(x, lo, hi);
            if (lo >= hi) continue;
            if (covered_lo >= covered_hi) covered_lo = covered_hi = lo;
            for (int y = lo; y < covered_lo; ++y) run_from[static_cast<std::size_t>(y)] = x;
            for (int y = std::max(covered_hi, lo); y < hi; ++y) run_from[static_cast<std::size_t>(y)] = x;
            covered_lo = std::min(covered_lo, lo);
            covered_hi = std::max(covered_hi, hi);
        }
        covered_lo = covered_hi = 0;
        for (int64_t x = g.x1 - 1; x >= split; --x) {
            int lo, hi;
            column_rows(x, lo, hi);
            if (lo >= hi) continue;
            if (covered_lo >= covered_hi) covered_lo = covered_hi = lo;
            for (int y = lo; y < covered_lo; ++y) run_to[static_cast<std::size_t>(y)] = x + 1;
            for (int y = std::max(covered_hi, lo); y < hi; ++y) run_to[static_cast<std::size_t>(y)] = x + 1;
            covered_lo = std::min(covered_lo, lo);
            covered_hi = std::max(covered_hi, hi);
        }
    }

    std::vector<float> xs(w + spare_columns), edge_x(w), best(w + spare_columns), lead_x(w), lead_h(w);
    for (std::size_t x = 0; x < w + spare_columns; ++x) xs[x] = static_cast<float>(x);
    for (std::size_t x = 0; x < w; ++x) {
        edge_x[x] = static_cast<float>(std::min(x, w - 1 - x));
    }
    row_envelope envelope;
    int32_t largest = 0;
    bool any = false;
    for (int y = 0; y < rows; ++y) {
        uint16_t* line = out + static_cast<std::size_t>(y) * w;
        const int64_t from = run_from[static_cast<std::size_t>(y)], to = run_to[static_cast<std::size_t>(y)];
        std::memset(line, 0, static_cast<std::size_t>(from) * sizeof(uint16_t));
        std::memset(line + to, 0, (w - static_cast<std::size_t>(to)) * sizeof(uint16_t));
        if (from >= to) continue;
        any = true;
        const bool above = y < g.cy;
        const float yf = static_cast<float>(y);
        const float edge_y = static_cast<float>(std::min(y, rows - 1 - y));
        if (from < split)
            nearest_in_span(quarters[above ? 3 : 2], yf, from, split, xs.data(), envelope, lead_x.data(), lead_h.data(),
                            best.data());
        if (split < to)
            nearest_in_span(quarters[above ? 0 : 1], yf, split, to, xs.data(), envelope, lead_x.data(), lead_h.data(),
                            best.data());
        largest = std::max(largest, finish_span(best.data() + from, edge_x.data() + from, edge_y, line + from,
                                                static_cast<int>(to - from)));
    }
    if (any && static_cast<double>(largest) > max) max = static_cast<double>(largest);
    return lut_result::ok;
}

}  // namespace qvs::lut
