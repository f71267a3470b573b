/*
 * Two validation passes over a table request, each stopping at the first failing field with one
 * printed line and rejected_input. validate_lut_request looks only at the caller's structure and
 * runs before any calibration text is read, so it guards the text address and the mask record that
 * later steps read. validate_lut_input runs against the loaded model: it needs the sensor count
 * and each sensor's picture size, and it checks the mask description and the fine-tuning settings
 * in the units generate_luts later converts them from. Because the checks run in a fixed order, a
 * request with several faults reports only the earliest.
 */
#include "lut_checks.h"

#include "mesh_cal.h"

#include <cstdint>
#include <iostream>

namespace qvs::lut {

namespace {

// True only for the two flag values; any other integer stored in a ZN_BOOL field fails.
bool is_bool(ZN_BOOL v) { return v == ZN_TRUE || v == ZN_FALSE; }

lut_result reject() { return lut_result::rejected_input; }

}  // namespace

lut_result validate_lut_request(const znQVS_LUT_INPUT& input) {
    auto& out = std::cout;
    // The enum is compared as an int, so an integer outside the two accuracy values is caught
    // here.
    const int accuracy = static_cast<int>(input.enLutAccuracy);
    if (accuracy != QVS_LUT_ACCURACY_HIGH && accuracy != QVS_LUT_ACCURACY_LOW) {
        out << "enLutAccuracy must be 0:QVS_LUT_ACCURACY_HIGH or 1:QVS_LUT_ACCURACY_LOW, got: " << accuracy
            << std::endl;
        return reject();
    }
    // Written so that a NaN distance is rejected too.
    const float distance = input.fStitchDistance;
    if (!(distance >= 0.5f && distance <= 10000.0f)) {
        out << "fStitchDistance must be [0.5,10000], got: " << distance << std::endl;
        return reject();
    }
    const int type = static_cast<int>(input.enType);
    if (type != QVS_TYPE_QVSP && type != QVS_TYPE_PTGUI && type != QVS_TYPE_HUGIN) {
        // The comma after QVS_TYPE_QVSP is the full-width comma of the system's code page.
        out << "enType must be 0:QVS_TYPE_QVSP\xA3\xAC  1:QVS_TYPE_PTGUI,  2:QVS_TYPE_HUGIN, got: " << type
            << std::endl;
        return reject();
    }
    // A zero field counts as null; the address is only tested here, never read.
    if (address_of(input.u64FileInputVirAddr) == nullptr) {
        out << "u64FileInputVirAddr should not be NULL " << std::endl;
        return reject();
    }
    // Every later step reads the mask record.
    if (input.pstMask == nullptr) {
        out << "pstMask should not be NULL " << std::endl;
        return reject();
    }
    return lut_result::ok;
}

// Relies on model.size() being at least 1, which create_mesh_cal ensures by refusing counts
// outside 1..8; sensor 0's size then stands for all sensors.
lut_result validate_lut_input(mesh_cal& model, const znQVS_LUT_MASK& mask, const znQVS_LUT_INPUT& input) {
    auto& out = std::cout;
    const std::size_t n = model.size();

    // Comparing each neighbouring pair proves that all sizes are equal; a -1 from a sensor without
    // size information fails here as a mismatch or in the range checks below.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const int h0 = model.cam_height(i), h1 = model.cam_height(i + 1);
        if (h0 != h1) {
            out << "all the camera height size must be same, got: " << h0 << "!=" << h1 << std::endl;
            return reject();
        }
        const int w0 = model.cam_width(i), w1 = model.cam_width(i + 1);
        if (w0 != w1) {
            out << "all the camera width size must be same, got: " << w0 << "!=" << w1 << std::endl;
            return reject();
        }
    }
    // Example: 1080 passes, while 480 and -1 both fail.
    const int height = model.cam_height(0);
    if (height < 540 || height > 8192) {
        out << "height size must be [540,8192], got: " << height << std::endl;
        return reject();
    }
    const int width = model.cam_width(0);
    if (width < 720 || width > 8192) {
        out << "width size must be [720,8192], got: " << width << std::endl;
        return reject();
    }

    // With a YUV mask each sensor brings its own buffer, so every one of the n addresses must be
    // set.
    if (mask.bInputYuvMask == ZN_TRUE) {
        for (std::size_t i = 0; i < n; ++i) {
            if (address_of(mask.u64MaskVirAddr[i]) == nullptr) {
                out << "input.u64MaskVirAddr[" << i
                    << "] should not be NULL, which got:" << static_cast<int64_t>(mask.u64MaskVirAddr[i]) << std::endl;
                return reject();
            }
        }
    } else if (mask.bInputYuvMask == ZN_FALSE) {
        // A shape-described mask needs only buffer 0 to exist.
        if (address_of(mask.u64MaskVirAddr[0]) == nullptr) {
            out << "u64MaskVirAddr[0] should not be NULL, which got:" << static_cast<int64_t>(mask.u64MaskVirAddr[0])
                << std::endl;
            return reject();
        }
        // One shape when the mask is shared; any other bSameMask value asks for n shapes.
        const std::size_t shapes = mask.bSameMask == ZN_TRUE ? 1 : n;
        // The bound is 2^30, both for the half axes and for the absolute offsets.
        constexpr uint32_t axis_limit = 1073741824u;
        constexpr int32_t offset_limit = 1073741824;
        for (std::size_t k = 0; k < shapes; ++k) {
            const znQVS_MASK_DEFINE& d = mask.stMaskDefine[k];
            const int shape = static_cast<int>(d.enMaskShape);
            if (shape != QVS_MASK_SHAPE_RECT && shape != QVS_MASK_SHAPE_ELLIPSE) {
                out << "pstMask->stMaskDefine[" << k
                    << "].enMaskShape should be \t0:QVS_MASK_SHAPE_RECT or 1:QVS_MASK_SHAPE_ELLIPSE, which got:"
                    << shape << std::endl;
                return reject();
            }
            if (d.u32HalfMajorAxis > axis_limit) {
                out << "pstMask->stMaskDefine[" << k
                    << "].u32HalfMajorAxis should be [0, 1073741824] , which got:" << d.u32HalfMajorAxis << std::endl;
                return reject();
            }
            if (d.u32HalfMinorAxis > axis_limit) {
                out << "pstMask->stMaskDefine[" << k
                    << "].u32HalfMinorAxis should be [0, 1073741824] , which got:" << d.u32HalfMinorAxis << std::endl;
                return reject();
            }
            if (d.s32OffsetH < -offset_limit || d.s32OffsetH > offset_limit) {
                out << "pstMask->stMaskDefine[" << k
                    << "].s32OffsetH should be [-1073741824, 1073741824] , which got:" << d.s32OffsetH << std::endl;
                return reject();
            }
            if (d.s32OffsetV < -offset_limit || d.s32OffsetV > offset_limit) {
                out << "pstMask->stMaskDefine[" << k
                    << "].s32OffsetV should be [-1073741824,1073741824] , which got:" << d.s32OffsetV << std::endl;
                return reject();
            }
        }
    } else {
        out << "pstMask->bInputYuvMask should be ZN_TRUE or ZN_FALSE , which got:" << mask.bInputYuvMask << std::endl;
        return reject();
    }

    const znQVS_FINE_TUNING_CFG& ft = input.stFineTuningCfg;
    if (!is_bool(ft.bFineTuningEn)) {
        out << "stLutInput.stFineTuningCfg.bFineTuningEn should be ZN_TRUE or ZN_FALSE , which got:" << ft.bFineTuningEn
            << std::endl;
        return reject();
    }
    if (!is_bool(mask.bSameMask)) {
        out << "stLutInput.pstMask->bSameMask should be ZN_TRUE or ZN_FALSE , which got:" << mask.bSameMask
            << std::endl;
        return reject();
    }

    // Offsets are in hundredths of a pixel, and the limit is half the picture in the same units:
    // width 1920 gives half_w 960 and limit_x 96000, that is ±960.00 pixels. The messages divide
    // the value by 100 to report whole pixels.
    const int half_w = width / 2, half_h = height / 2;
    const int64_t limit_x = int64_t{half_w} * 100, limit_y = int64_t{half_h} * 100;
    // Only the sensors the model reports are checked, and never more than QVS_LUT_MAX_CAMERAS
    // entries of stAdjust.
    const std::size_t adjusted = n < QVS_LUT_MAX_CAMERAS ? n : QVS_LUT_MAX_CAMERAS;
    for (std::size_t i = 0; i < adjusted; ++i) {
        const znQVS_ADJUST& a = ft.stAdjust[i];
        if (!is_bool(a.bAdjustEn)) {
            out << "stLutInput.stFineTuningCfg.stAdjust[" << i
                << "].bAdjustEn should be ZN_TRUE or ZN_FALSE , which got:" << a.bAdjustEn << std::endl;
            return reject();
        }
        // The range checks apply only when both switches are on, the same condition under which
        // generate_luts applies the adjustment; a disabled sensor's values are not looked at.
        if (a.bAdjustEn != ZN_TRUE || ft.bFineTuningEn != ZN_TRUE) continue;
        if (a.s32OffsetX < -limit_x || a.s32OffsetX > limit_x) {
            out << "stAdjust[" << i << "].s32OffsetX should be [-width/2(" << half_w << "),width/2(" << half_w
                << ")] , which got:" << a.s32OffsetX / 100 << std::endl;
            return reject();
        }
        if (a.s32OffsetY < -limit_y || a.s32OffsetY > limit_y) {
            out << "stAdjust[" << i << "].s32OffsetY should be [-height/2(" << half_h << "),height / 2(" << half_h
                << ")] , which got:" << a.s32OffsetY / 100 << std::endl;
            return reject();
        }
        // Angles are in hundredths of a degree, so ±18000 is ±180 degrees.
        if (a.s32Yaw < -18000 || a.s32Yaw > 18000) {
            out << "stAdjust[" << i << "].s32Yaw should be [-18000,18000] , which got:" << a.s32Yaw << std::endl;
            return reject();
        }
        if (a.s32Pitch < -18000 || a.s32Pitch > 18000) {
            out << "stAdjust[" << i << "].s32Pitch should be [-18000,18000] , which got:" << a.s32Pitch << std::endl;
            return reject();
        }
        if (a.s32Roll < -18000 || a.s32Roll > 18000) {
            out << "stAdjust[" << i << "].s32Roll should be [-18000,18000] , which got:" << a.s32Roll << std::endl;
            return reject();
        }
    }
    return lut_result::ok;
}

}  // namespace qvs::lut
