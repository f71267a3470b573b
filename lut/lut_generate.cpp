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
// pixel; NaN and values no 32-bit integer holds lie outside.
inline int64_t mask_index(double x, double y, int width, int height) {
    if (!(x > -2147483649.0 && x < 2147483648.0 && y > -2147483649.0 && y < 2147483648.0)) return -1;
    const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
    if (xi < 0 || xi >= width || yi < 0 || yi >= height) return -1;
    return int64_t{yi} * width + xi;
}

void fill_face_words(const mesh_pixels& pixels, const uint16_t* mask, int width, int height,
                     const std::vector<uint16_t>& weights, face_words& words) {
    uint64_t* dst = words.data();
    int64_t index[face_samples];
    for (const point_block& face : pixels) {
        for (const Eigen::MatrixXd& row : face) {
            const double* xs = row.col(0).data();
            const double* ys = row.col(1).data();
            const Eigen::Index n = std::min<Eigen::Index>(row.rows(), face_samples);
            // Mask reads jump about the picture: find the whole row's pixels first and ask for
            // their cache lines, so the misses overlap instead of queueing one after another.
            for (Eigen::Index c = 0; c < n; ++c) {
                index[c] = mask_index(xs[c], ys[c], width, height);
                if (index[c] >= 0) __builtin_prefetch(mask + index[c]);
            }
            for (Eigen::Index c = 0; c < n; ++c) {
                const uint32_t w = index[c] >= 0 ? weights[mask[index[c]]] : 0;
                dst[c] = pack_lut_entry(xs[c], ys[c], w);
            }
            dst += face_samples;
        }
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

    const cube_mesh mesh = make_cube_mesh(sample_grid(input.enLutAccuracy));
    const int width = model->cam_width(0), height = model->cam_height(0);
    double max = 1.0;

    const znQVS_FINE_TUNING_CFG& ft = input.stFineTuningCfg;
    const bool same_mask = mask.bSameMask == ZN_TRUE;
    const bool shared_buffer = same_mask || mask.bInputYuvMask != ZN_TRUE;
    bool shared_mask_ready = false;
    face_words words(static_cast<std::size_t>(face_count) * face_samples * face_samples);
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
        fill_face_words(pixels, mask_values(mask, shared_buffer ? 0 : i), width, height, weights, words);

        uint64_t* table =
            outputs == nullptr ? nullptr : static_cast<uint64_t*>(const_cast<void*>(address_of(outputs[i])));
        if (table == nullptr) {
            std::cout << "u64LutOutputVirAddr[" << i << "] should not be NULL, which got:00000000" << std::endl;
            return lut_result::rejected_input;
        }
        write_tiled_table(words, table);
    }
    return from_model_code(status);
}

}  // namespace qvs::lut
