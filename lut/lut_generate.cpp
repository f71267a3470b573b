/*
 * Turns one calibration into a lookup table per sensor. After both check passes, each sensor's
 * model projects the cube mesh of unit directions into pixel positions, and each position is
 * packed, together with a weight read from the blend mask, into a 64-bit word of that sensor's
 * tiled table. The mask's 16-bit values become 10-bit weights through a 65536-entry table that is
 * rebuilt whenever a mask is built. Rows are filled either one sample at a time or four at a time
 * with AVX, and both paths write the same words; the pixel matrices and the weight table are
 * reused from sensor to sensor.
 */
#include "lut_generate.h"

#include "blend_mask.h"
#include "cube_lut.h"
#include "lut_checks.h"
#include "mesh_cal.h"
#include "model_projection.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qvs::lut {

namespace {

// Angles and offsets arrive in hundredths, and the angles are also negated. Example: s32Yaw 1500
// gives -15.0 degrees, and s32OffsetX -250 gives -2.5 pixels.
mesh_adjust make_mesh_adjust(const znQVS_ADJUST& a) {
    return {-static_cast<double>(a.s32Pitch) / 100, -static_cast<double>(a.s32Yaw) / 100,
            -static_cast<double>(a.s32Roll) / 100, static_cast<double>(a.s32OffsetX) / 100,
            static_cast<double>(a.s32OffsetY) / 100};
}

// Table weight of every 16-bit mask value: trunc(m * 1023 / max + 0.5), kept to 10 bits. NaN
// (an all-zero mask, 0 / 0) and values no 32-bit unsigned holds weigh nothing.
void make_weight_table(double max, std::vector<uint16_t>& weights) {
    weights.resize(65536);
    for (std::size_t m = 0; m < weights.size(); ++m) {
        // Example with max 65535: m 32768 gives 32768*1023/65535 + 0.5 ≈ 512.008, so the weight is
        // 512, and m 65535 gives 1023.5, so the weight is 1023.
        const double w = static_cast<double>(m) * 1023 / max + 0.5;
        weights[m] = w >= 0.0 && w < 4294967296.0 ? static_cast<uint16_t>(static_cast<uint32_t>(w) & 0x3FFu) : 0;
    }
}

// Mask index of a sample's pixel, or -1 outside the picture. Truncation toward zero picks the
// pixel, so (-1, width) holds the columns; NaN fails every comparison and lies outside.
inline int64_t mask_index(double x, double y, int width, int height) {
    // Example: x 12.7, y 3.2 and width 1920 give index 3 * 1920 + 12 = 5772. An x of -0.5
    // truncates to column 0 and stays inside.
    const bool inside = (x > -1.0) & (x < width) & (y > -1.0) & (y < height);
    return inside ? int64_t{static_cast<int32_t>(y)} * width + static_cast<int32_t>(x) : -1;
}

// Mask reads jump about the picture: the whole row's pixels are found first and their cache lines
// asked for, so the misses overlap instead of queueing one after another.
inline void prefetch_row(const uint16_t* mask, const int64_t* index, int n) {
    // An outside sample's -1 is raised to 0, so the prefetch address stays within the mask.
    for (int c = 0; c < n; ++c) __builtin_prefetch(mask + std::max<int64_t>(index[c], 0));
}

// Outside the picture reads pixel 0 and weighs nothing: no branch on the sample.
inline uint32_t sample_weight(const uint16_t* mask, const uint16_t* weights, int64_t index) {
    const bool inside = index >= 0;
    return weights[mask[inside ? index : 0]] & (inside ? 0x3FFu : 0u);
}

void fill_row_baseline(const double* xs, const double* ys, int n, const uint16_t* mask, int width, int height,
                       const uint16_t* weights, uint64_t* dst) {
    // Holds one row; fill_table_with never passes an n above face_samples.
    int64_t index[face_samples];
    // All indices are found first, so the prefetch below covers the whole row before any weight is
    // read.
    for (int c = 0; c < n; ++c) index[c] = mask_index(xs[c], ys[c], width, height);
    prefetch_row(mask, index, n);
    for (int c = 0; c < n; ++c)
        tiled_row_word(dst, c) = pack_lut_entry(xs[c], ys[c], sample_weight(mask, weights, index[c]));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QVS_FILL_AVX_PATH 1
// Only this function uses AVX (with the SSE4.1 integer steps it implies), and only where the
// processor has it.
__attribute__((target("avx"))) void fill_row_avx(const double* xs, const double* ys, int n, const uint16_t* mask,
                                                 int width, int height, const uint16_t* weights, uint64_t* dst) {
    int64_t index[face_samples];
    uint32_t weight[face_samples];
    const __m256d below = _mm256_set1_pd(-1.0), w_end = _mm256_set1_pd(width), h_end = _mm256_set1_pd(height);
    const __m128i w64 = _mm_set1_epi64x(width), none = _mm_set1_epi64x(-1);
    // mask_index four at a time: the same comparisons (false for NaN), truncations and 64-bit
    // products; lanes outside take -1 whatever their conversion gave.
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const __m256d x = _mm256_loadu_pd(xs + c), y = _mm256_loadu_pd(ys + c);
        const __m256d in_x = _mm256_and_pd(_mm256_cmp_pd(x, below, _CMP_GT_OQ), _mm256_cmp_pd(x, w_end, _CMP_LT_OQ));
        const __m256d in_y = _mm256_and_pd(_mm256_cmp_pd(y, below, _CMP_GT_OQ), _mm256_cmp_pd(y, h_end, _CMP_LT_OQ));
        const __m256i inside = _mm256_castpd_si256(_mm256_and_pd(in_x, in_y));
        // A lane that is out of int32 range or NaN converts to the integer indefinite value, which
        // the inside mask then replaces with -1.
        const __m128i xi = _mm256_cvttpd_epi32(x), yi = _mm256_cvttpd_epi32(y);
        const __m128i halves[2][3] = {{_mm_cvtepi32_epi64(xi), _mm_cvtepi32_epi64(yi), _mm256_castsi256_si128(inside)},
                                      {_mm_cvtepi32_epi64(_mm_srli_si128(xi, 8)),
                                       _mm_cvtepi32_epi64(_mm_srli_si128(yi, 8)), _mm256_extractf128_si256(inside, 1)}};
        for (int h = 0; h < 2; ++h) {
            // _mm_mul_epi32 multiplies the sign-extended low 32 bits of each 64-bit lane, so y *
            // width is a full 64-bit product before x is added.
            const __m128i at = _mm_add_epi64(_mm_mul_epi32(halves[h][1], w64), halves[h][0]);
            const __m128i in = halves[h][2];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(index + c + 2 * h),
                             _mm_or_si128(_mm_and_si128(in, at), _mm_andnot_si128(in, none)));
        }
    }
    // Up to three leftover samples take the scalar formula.
    for (; c < n; ++c) index[c] = mask_index(xs[c], ys[c], width, height);
    prefetch_row(mask, index, n);
    // Weights are looked up in scalar code, after the whole row has been prefetched.
    for (c = 0; c < n; ++c) weight[c] = sample_weight(mask, weights, index[c]);

    // pack_lut_entry four at a time: the same clamp (maxpd / minpd keep maxsd / minsd's operand
    // order, NaN takes the lower bound), scaling, truncation through 32 bits and bit fields.
    const __m256d lo = _mm256_set1_pd(-8192.0), hi = _mm256_set1_pd(8191.0), scale = _mm256_set1_pd(8192.0),
                  half = _mm256_set1_pd(0.5);
    const __m128i y_bits = _mm_set1_epi64x(0x7FFFFFF), w_bits = _mm_set1_epi64x(0x3FF);
    for (c = 0; c + 4 <= n; c += 4) {
        const __m256d x = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(xs + c), lo), hi);
        const __m256d y = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(ys + c), lo), hi);
        // Example: x 1.5 gives 1.5 * 8192 + 0.5 = 12288.5, which truncates to 12288. The clamp
        // keeps every scaled value inside int32.
        const __m128i xf = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(x, scale), half));
        const __m128i yf = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(y, scale), half));
        const __m128i wf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + c));
        for (int h = 0; h < 2; ++h) {
            const __m128i xv = _mm_cvtepi32_epi64(h ? _mm_srli_si128(xf, 8) : xf);
            const __m128i yv = _mm_cvtepi32_epi64(h ? _mm_srli_si128(yf, 8) : yf);
            const __m128i wv = _mm_cvtepu32_epi64(h ? _mm_srli_si128(wf, 8) : wf);
            // The word holds x in bits 37..63, y cut to 27 bits in bits 10..36, and the weight in
            // bits 0..9.
            const __m128i word =
                _mm_or_si128(_mm_or_si128(_mm_slli_epi64(xv, 37), _mm_slli_epi64(_mm_and_si128(yv, y_bits), 10)),
                             _mm_and_si128(wv, w_bits));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&tiled_row_word(dst, c + 2 * h)), word);
        }
    }
    for (; c < n; ++c) tiled_row_word(dst, c) = pack_lut_entry(xs[c], ys[c], weight[c]);
}
#endif

}  // namespace

void fill_table_with(fill_path path, const mesh_pixels& pixels, const uint16_t* mask, int width, int height,
                     const std::vector<uint16_t>& weights, uint64_t* table) {
#ifdef QVS_FILL_AVX_PATH
    // fastest and avx both take AVX when the processor allows it; baseline, or a build without the
    // path, always uses the scalar rows.
    const bool avx = path != fill_path::baseline && point_projector::avx_usable();
#else
    const bool avx = false;
#endif
    // At most six faces are written even when pixels holds more; rows of faces that pixels lacks
    // are not written.
    for (std::size_t f = 0; f < pixels.size() && f < face_count; ++f) {
        const point_block& face = pixels[f];
        for (int r = 0; r < face_samples; ++r) {
            uint64_t* dst = tiled_face_row(table, f, r);
            const Eigen::MatrixXd& m = face[static_cast<std::size_t>(r)];
            const double* xs = m.col(0).data();
            const double* ys = m.col(1).data();
            // A row longer than 256 samples is cut, and a shorter one has its tail zeroed below.
            const int n = static_cast<int>(std::min<Eigen::Index>(m.rows(), face_samples));
#ifdef QVS_FILL_AVX_PATH
            if (avx)
                fill_row_avx(xs, ys, n, mask, width, height, weights.data(), dst);
            else
#endif
                fill_row_baseline(xs, ys, n, mask, width, height, weights.data(), dst);
            for (int c = n; c < face_samples; ++c) tiled_row_word(dst, c) = 0;
        }
    }
    // Runs after all faces are filled, so the unused columns hold zeros whatever the caller's
    // buffer held before.
    clear_unused_columns(table);
}

namespace {

// Reads the caller's 64-bit address field as the sensor's 16-bit mask values.
const uint16_t* mask_values(const znQVS_LUT_MASK& mask, std::size_t i) {
    return static_cast<const uint16_t*>(address_of(mask.u64MaskVirAddr[i]));
}

}  // namespace

lut_result generate_luts(const znQVS_LUT_INPUT& input, const uint64_t* outputs) {
    // Runs before the model is made, so the text address and pstMask are known to be non-null when
    // they are used below.
    if (const lut_result rejected = validate_lut_request(input); failed(rejected)) return rejected;

    std::unique_ptr<mesh_cal> model;
    // QVS_TYPE_QVSP selects the system's text model with the stitching distance; PTGUI and HUGIN
    // share the other model.
    if (const lut_result status =
            create_mesh_cal(model, input.enType == QVS_TYPE_QVSP, input.fStitchDistance, input.u64FileInputVirAddr);
        failed(status))
        return status;

    const znQVS_LUT_MASK& mask = *input.pstMask;
    // Only now are the sensor count and sizes known; n is in 1..8 from here on, so stAdjust[i]
    // stays within QVS_LUT_MAX_CAMERAS entries.
    if (const lut_result rejected = validate_lut_input(*model, mask, input); failed(rejected)) return rejected;
    const std::size_t n = model->size();

    const cube_mesh& mesh = shared_cube_mesh(input.enLutAccuracy);
    const int width = model->cam_width(0), height = model->cam_height(0);
    // build_blend_mask overwrites this with the mask's maximum before any weight table is made.
    double max = 1.0;

    const znQVS_FINE_TUNING_CFG& ft = input.stFineTuningCfg;
    const bool same_mask = mask.bSameMask == ZN_TRUE;
    // Mask values come from buffer 0 unless each sensor brings its own YUV mask and the masks are
    // not shared.
    const bool shared_buffer = same_mask || mask.bInputYuvMask != ZN_TRUE;
    bool shared_mask_ready = false;
    mesh_pixels pixels;
    std::vector<uint16_t> weights;
    model_code status = model_code::ok;

    for (std::size_t i = 0; i < n; ++i) {
        const znQVS_ADJUST& adjust = ft.stAdjust[i];
        const mesh_adjust q = make_mesh_adjust(adjust);
        // With fine tuning on, a sensor whose own switch is off gets no table at all: its output
        // buffer is left untouched and no mask is built for it.
        if (ft.bFineTuningEn == ZN_TRUE && adjust.bAdjustEn != ZN_TRUE) {
            std::cout << "Bypass lut generation and fine tuning for camera: " << i << std::endl;
            continue;
        }
        status = model->project_mesh(mesh, i, ft.bFineTuningEn == ZN_TRUE && adjust.bAdjustEn == ZN_TRUE, q, pixels);
        // A projection failure stops the loop; tables already written for earlier sensors stay,
        // and the model code becomes the result.
        if (status != model_code::ok) break;

        // A shared mask is made at the first sensor that is not bypassed, which need not be sensor 0.
        if (!same_mask || !shared_mask_ready) {
            if (const lut_result rejected = build_blend_mask(mask, width, height, same_mask ? 0 : i, max);
                failed(rejected))
                return rejected;
            shared_mask_ready = true;
            // The weight table is rebuilt after every new mask, because max can differ from one
            // mask to the next.
            make_weight_table(max, weights);
        }
        uint64_t* table =
            outputs == nullptr ? nullptr : static_cast<uint64_t*>(const_cast<void*>(address_of(outputs[i])));
        // A missing output is found only after this sensor's projection and mask, and after the
        // earlier sensors' tables are already written.
        if (table == nullptr) {
            std::cout << "u64LutOutputVirAddr[" << i << "] should not be NULL, which got:00000000" << std::endl;
            return lut_result::rejected_input;
        }
        fill_table_with(fill_path::fastest, pixels, mask_values(mask, shared_buffer ? 0 : i), width, height, weights,
                        table);
    }
    // Returns ok when every sensor was filled or bypassed, because status starts as ok.
    return from_model_code(status);
}

}  // namespace qvs::lut
