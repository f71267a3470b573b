#include "blend_mask.h"

#include "lut_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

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
    // The rectangle writes every pixel itself, zeros included: one pass over the buffer, not two.
    if (static_cast<int>(shape.enMaskShape) != QVS_MASK_SHAPE_RECT)
        std::memset(out, 0, pixel_count(width, height) * sizeof(uint16_t));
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

lut_result blend_mask_circle(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max) {
    max = 0.0;
    uint16_t* out = mask_buffer(mask, 0);
    znQVS_MASK_DEFINE shape = mask.stMaskDefine[i];
    shape.u32HalfMinorAxis = shape.u32HalfMajorAxis;
    const mask_geometry g = make_mask_geometry(shape, width, height);
    const float r = static_cast<float>(g.a);
    int64_t largest = 0;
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

// Smallest squared distance, in floats, from the rows of one column segment to a set of
// border samples. The pixel's distance is the square root of this; both the root and the
// truncation that follow are monotonic, so the minimum over samples is taken here once.
// Built for AVX2 as well where the processor has it (same operations, wider vectors: the
// results are identical, nothing is fused or reordered).
// Not under ThreadSanitizer: the clone's resolver runs while the loader relocates the library,
// before the sanitizer's runtime is ready, and its instrumentation crashes the program at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void nearest_sample_d2(const float* ys, int rows, float xf, const float* sx, const float* sy, int samples,
                       float* best) {
    for (int k = 0; k < rows; ++k) best[k] = std::numeric_limits<float>::infinity();
    for (int s = 0; s < samples; ++s) {
        const float dx = xf - sx[s];
        const float dx2 = dx * dx;
        const float syv = sy[s];
        for (int k = 0; k < rows; ++k) {
            const float dy = ys[k] - syv;
            const float d2 = dx2 + dy * dy;
            best[k] = d2 < best[k] ? d2 : best[k];
        }
    }
}

}  // namespace

lut_result blend_mask_ellipse(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max) {
    uint16_t* out = mask_buffer(mask, 0);
    const mask_geometry g = make_mask_geometry(mask.stMaskDefine[i], width, height);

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
    const double a2 = g.a == 0 ? 1.0 : static_cast<double>(g.a * g.a);
    const float cyf = static_cast<float>(g.cy);

    std::vector<float> ys(static_cast<std::size_t>(std::max(height, 0)));
    for (int y = 0; y < height; ++y) ys[y] = static_cast<float>(y);
    std::vector<float> best(ys.size());

    double largest = max;
    for (int64_t x = g.x0; x < g.x1; ++x) {
        const int64_t dx = x - g.cx;
        const float u =
            static_cast<float>(static_cast<double>(g.b) * std::sqrt(1.0 - static_cast<double>(dx * dx) / a2));
        const int lo = clamp_row(std::ceil(cyf - u), height);
        const int hi = clamp_row(std::floor(cyf + u), height);
        if (lo >= hi) continue;
        const bool left = x < g.cx;
        const float xf = static_cast<float>(x);
        // Rows above the centre, then rows at or below it.
        const int mid = static_cast<int>(std::clamp<int64_t>(g.cy, lo, hi));
        const int seg_lo[2] = {lo, mid};
        const int seg_hi[2] = {mid, hi};
        for (int part = 0; part < 2; ++part) {
            const int rows = seg_hi[part] - seg_lo[part];
            if (rows <= 0) continue;
            const bool above = part == 0;
            const int first = left ? (above ? 300 : 200) : (above ? 0 : 100);
            nearest_sample_d2(ys.data() + seg_lo[part], rows, xf, sx + first, sy + first, 100, best.data());
            for (int k = 0; k < rows; ++k) {
                const int64_t y = seg_lo[part] + k;
                int64_t v = std::min(std::min<int64_t>(x, y), std::min<int64_t>(width - 1 - x, height - 1 - y));
                const float d = std::sqrt(best[k]);
                const int64_t c = static_cast<int64_t>(d + 1.0f);
                if (c < v) v = c;
                out[y * width + x] = static_cast<uint16_t>(v);
                if (static_cast<double>(v) > largest) largest = static_cast<double>(v);
            }
        }
    }
    max = largest;
    return lut_result::ok;
}

}  // namespace qvs::lut
