#include "lut_generate.h"

#include "blend_mask.h"
#include "cube_lut.h"
#include "lut_checks.h"
#include "mesh_cal.h"

#include <iostream>
#include <memory>

namespace qvs::lut {

namespace {

mesh_adjust make_mesh_adjust(const znQVS_ADJUST& a) {
    return {-static_cast<double>(a.s32Pitch) / 100, -static_cast<double>(a.s32Yaw) / 100,
            -static_cast<double>(a.s32Roll) / 100, static_cast<double>(a.s32OffsetX) / 100,
            static_cast<double>(a.s32OffsetY) / 100};
}

// Blend weight 0..1023 of one sample from the mask value under its pixel.
inline uint32_t sample_weight(double x, double y, const uint16_t* mask, int width, int height, double max) {
    // Truncation toward zero; NaN and values no 32-bit integer holds lie outside the picture.
    if (!(x > -2147483649.0 && x < 2147483648.0 && y > -2147483649.0 && y < 2147483648.0)) return 0;
    const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
    if (xi < 0 || xi >= width || yi < 0 || yi >= height) return 0;
    const double m = mask[static_cast<std::size_t>(yi) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xi)];
    const double w = m * 1023 / max + 0.5;
    // 0/0 (an all-zero mask) gives NaN, which weighs nothing.
    if (!(w >= 0.0 && w < 4294967296.0)) return 0;
    return static_cast<uint32_t>(w) & 0x3FFu;
}

void fill_face_words(const mesh_pixels& pixels, const uint16_t* mask, int width, int height, double max,
                     face_words& words) {
    uint64_t* dst = words.data();
    for (const point_block& face : pixels) {
        for (const Eigen::MatrixXd& row : face) {
            const double* xs = row.col(0).data();
            const double* ys = row.col(1).data();
            for (Eigen::Index c = 0; c < row.rows(); ++c)
                dst[c] = pack_lut_entry(xs[c], ys[c], sample_weight(xs[c], ys[c], mask, width, height, max));
            dst += face_samples;
        }
    }
}

const uint16_t* mask_values(const znQVS_LUT_MASK& mask, std::size_t i) {
    return static_cast<const uint16_t*>(address_of(mask.u64MaskVirAddr[i]));
}

}  // namespace

int generate_luts(const znQVS_LUT_INPUT& input, const uint64_t* outputs) {
    if (const int rejected = validate_lut_request(input)) return rejected;

    std::unique_ptr<cal> model;
    if (const int status = create_cal(model, input.enType == QVS_TYPE_QVSP, input.fStitchDistance,
                                      input.u64FileInputVirAddr))
        return status;

    const znQVS_LUT_MASK& mask = *input.pstMask;
    if (const int rejected = validate_lut_input(*model, mask, input)) return rejected;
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
    int status = 0;

    for (std::size_t i = 0; i < n; ++i) {
        const znQVS_ADJUST& adjust = ft.stAdjust[i];
        const mesh_adjust q = make_mesh_adjust(adjust);
        if (ft.bFineTuningEn == ZN_TRUE && adjust.bAdjustEn != ZN_TRUE) {
            std::cout << "Bypass lut generation and fine tuning for camera: " << i << std::endl;
            continue;
        }
        status = model->project_mesh(mesh, i, ft.bFineTuningEn == ZN_TRUE && adjust.bAdjustEn == ZN_TRUE, q, pixels);
        if (status != 0) break;

        // A shared mask is made at the first sensor that is not bypassed, which need not be sensor 0.
        if (!same_mask || !shared_mask_ready) {
            if (const int rejected = build_blend_mask(mask, width, height, same_mask ? 0 : i, max)) return rejected;
            shared_mask_ready = true;
        }
        fill_face_words(pixels, mask_values(mask, shared_buffer ? 0 : i), width, height, max, words);

        uint64_t* table = outputs == nullptr ? nullptr
                                             : static_cast<uint64_t*>(const_cast<void*>(address_of(outputs[i])));
        if (table == nullptr) {
            std::cout << "u64LutOutputVirAddr[" << i << "] should not be NULL, which got:00000000" << std::endl;
            return lut_invalid_input;
        }
        write_tiled_table(words, table);
    }
    return map_cal_status(status);
}

}  // namespace qvs::lut
