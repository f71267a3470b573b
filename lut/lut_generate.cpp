#include "lut_generate.h"

#include "blend_mask.h"
#include "cube_lut.h"
#include "lut_checks.h"
#include "mesh_cal.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace qvs::lut {

namespace {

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
        const double w = static_cast<double>(m) * 1023 / max + 0.5;
        weights[m] = w >= 0.0 && w < 4294967296.0 ? static_cast<uint16_t>(static_cast<uint32_t>(w) & 0x3FFu) : 0;
    }
}

// Mask index of a sample's pixel, or -1 outside the picture. Truncation toward zero picks the
// pixel, so (-1, width) holds the columns; NaN fails every comparison and lies outside.
inline int64_t mask_index(double x, double y, int width, int height) {
    const bool inside = (x > -1.0) & (x < width) & (y > -1.0) & (y < height);
    return inside ? int64_t{static_cast<int32_t>(y)} * width + static_cast<int32_t>(x) : -1;
}

// Packs one sensor's words straight into its tiled table (bands of 4 rows, tiles of 8 columns;
// faces 0-2 side by side in the upper half, 3-5 in the lower), zeros in columns 768..1023.
void fill_table(const mesh_pixels& pixels, const uint16_t* mask, int width, int height,
                const std::vector<uint16_t>& weights, uint64_t* table) {
    constexpr int n_tiles = QVS_LUT_COLUMNS / 8;
    int64_t index[face_samples];
    for (std::size_t f = 0; f < pixels.size() && f < face_count; ++f) {
        const point_block& face = pixels[f];
        for (int r = 0; r < face_samples; ++r) {
            const int row = static_cast<int>(f / 3) * face_samples + r;
            uint64_t* dst = table + static_cast<std::size_t>(row >> 2) * n_tiles * 32 +
                            static_cast<std::size_t>(row & 3) * 8 + (f % 3) * (face_samples / 8) * 32;
            const Eigen::MatrixXd& m = face[static_cast<std::size_t>(r)];
            const double* xs = m.col(0).data();
            const double* ys = m.col(1).data();
            const int n = static_cast<int>(std::min<Eigen::Index>(m.rows(), face_samples));
            // Mask reads jump about the picture: find the whole row's pixels first and ask for
            // their cache lines, so the misses overlap instead of queueing one after another.
            for (int c = 0; c < n; ++c) {
                index[c] = mask_index(xs[c], ys[c], width, height);
                __builtin_prefetch(mask + std::max<int64_t>(index[c], 0));
            }
            for (int c = 0; c < n; ++c) {
                // Outside the picture reads pixel 0 and weighs nothing: no branch on the sample.
                const bool inside = index[c] >= 0;
                const uint32_t w = weights[mask[inside ? index[c] : 0]] & (inside ? 0x3FFu : 0u);
                dst[(c >> 3) * 32 + (c & 7)] = pack_lut_entry(xs[c], ys[c], w);
            }
            for (int c = n; c < face_samples; ++c) dst[(c >> 3) * 32 + (c & 7)] = 0;
        }
    }
    for (int band = 0; band < QVS_LUT_ROWS / 4; ++band) {
        uint64_t* unused = table + static_cast<std::size_t>(band) * n_tiles * 32 + 3 * (face_samples / 8) * 32;
        std::fill(unused, unused + (n_tiles - 3 * face_samples / 8) * 32, uint64_t{0});
    }
}

const uint16_t* mask_values(const znQVS_LUT_MASK& mask, std::size_t i) {
    return static_cast<const uint16_t*>(address_of(mask.u64MaskVirAddr[i]));
}

}  // namespace

lut_result generate_luts(const znQVS_LUT_INPUT& input, const uint64_t* outputs) {
    if (const lut_result rejected = validate_lut_request(input); failed(rejected)) return rejected;

    std::unique_ptr<mesh_cal> model;
    if (const lut_result status =
            create_mesh_cal(model, input.enType == QVS_TYPE_QVSP, input.fStitchDistance, input.u64FileInputVirAddr);
        failed(status))
        return status;

    const znQVS_LUT_MASK& mask = *input.pstMask;
    if (const lut_result rejected = validate_lut_input(*model, mask, input); failed(rejected)) return rejected;
    const std::size_t n = model->size();

    const cube_mesh& mesh = shared_cube_mesh(input.enLutAccuracy);
    const int width = model->cam_width(0), height = model->cam_height(0);
    double max = 1.0;

    const znQVS_FINE_TUNING_CFG& ft = input.stFineTuningCfg;
    const bool same_mask = mask.bSameMask == ZN_TRUE;
    const bool shared_buffer = same_mask || mask.bInputYuvMask != ZN_TRUE;
    bool shared_mask_ready = false;
    mesh_pixels pixels;
    std::vector<uint16_t> weights;
    model_code status = model_code::ok;

    for (std::size_t i = 0; i < n; ++i) {
        const znQVS_ADJUST& adjust = ft.stAdjust[i];
        const mesh_adjust q = make_mesh_adjust(adjust);
        if (ft.bFineTuningEn == ZN_TRUE && adjust.bAdjustEn != ZN_TRUE) {
            std::cout << "Bypass lut generation and fine tuning for camera: " << i << std::endl;
            continue;
        }
        status = model->project_mesh(mesh, i, ft.bFineTuningEn == ZN_TRUE && adjust.bAdjustEn == ZN_TRUE, q, pixels);
        if (status != model_code::ok) break;

        // A shared mask is made at the first sensor that is not bypassed, which need not be sensor 0.
        if (!same_mask || !shared_mask_ready) {
            if (const lut_result rejected = build_blend_mask(mask, width, height, same_mask ? 0 : i, max);
                failed(rejected))
                return rejected;
            shared_mask_ready = true;
            make_weight_table(max, weights);
        }
        uint64_t* table =
            outputs == nullptr ? nullptr : static_cast<uint64_t*>(const_cast<void*>(address_of(outputs[i])));
        if (table == nullptr) {
            std::cout << "u64LutOutputVirAddr[" << i << "] should not be NULL, which got:00000000" << std::endl;
            return lut_result::rejected_input;
        }
        fill_table(pixels, mask_values(mask, shared_buffer ? 0 : i), width, height, weights, table);
    }
    return from_model_code(status);
}

}  // namespace qvs::lut
