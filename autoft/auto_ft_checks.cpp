// Input check of the fine tuning, the stitch model of one sensor, and small conversions.
#include "auto_fine_tuning.h"

#include <cmath>
#include <iostream>

namespace qvs {

// Comparing before the cast keeps the conversion defined: 3e9 gives INT32_MAX, -5e9 gives
// INT32_MIN, and -2.7 truncates to -2. Every angle written by offsets_to_angles passes through
// here.
int32_t trunc_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// The model always describes a single sensor, whatever count the record holds. The table accuracy
// travels in unused[2] rather than in a named field.
stitch_model_config one_sensor_model(const znQVS_STITCH_CONFIG& sc, uint32_t canvas_w, uint32_t canvas_h,
                                     int32_t centre_x, int32_t centre_y, int32_t accuracy) {
    stitch_model_config mc;
    mc.u32Camera = 1;
    mc.src_width = sc.stSrcSize.u32Width;
    mc.src_height = sc.stSrcSize.u32Height;
    mc.dst_width = canvas_w;
    mc.dst_height = canvas_h;
    mc.prj_mode = sc.enPrjMode;
    mc.centre_x = centre_x;
    mc.centre_y = centre_y;
    mc.fov_x = sc.stFOV.u32FOVX;
    mc.fov_y = sc.stFOV.u32FOVY;
    mc.ori_yaw = sc.stORIRotation.s32Yaw;
    mc.ori_pitch = sc.stORIRotation.s32Pitch;
    mc.ori_roll = sc.stORIRotation.s32Roll;
    mc.rot_yaw = sc.stRotation.s32Yaw;
    mc.rot_pitch = sc.stRotation.s32Pitch;
    mc.rot_roll = sc.stRotation.s32Roll;
    mc.unused[2] = uint32_t(accuracy);
    return mc;
}

// The checks run in a fixed order and only the first failure is printed. Later checks depend on
// earlier ones: the sensor loops index stCamStatus only after the count is known to fit its
// QVS_AUTOFT_MAX_CAMERAS entries.
tuning_code check_auto_ft_config(znQVS_AUTO_FT_CONFIG c) {
    if (stored_value(c.stLutInput.enType) != QVS_TYPE_QVSP) {
        std::cout << "Auto fine tuning only support QVSP_TYPE_QVSP. stLutInput.enType should be QVS_TYPE_QVSP."
                  << std::endl;
        return tuning_code::rejected_config;
    }
    // Through the unsigned cast, a negative stored value becomes huge and fails the same bound.
    // Values 0 to 2 map to the stitcher's formats by adding 1 at the call sites.
    if (uint32_t(c.enImageFormat) > 2) {
        std::cout << "stAutoFTConfig.enImageFormat should be QVS_IMAGE_FORMAT_BMP, QVS_IMAGE_FORMAT_JPG, or "
                     "QVS_IMAGE_FORMAT_PNG."
                  << std::endl;
        return tuning_code::rejected_config;
    }
    // Written so that NaN fails too.
    if (!(c.dScaleRatio >= 0.1 && c.dScaleRatio <= 1.0)) {
        std::cout << "dScaleRatio range is [0.1,1.0], which dScaleRatio is: " << c.dScaleRatio << std::endl;
        return tuning_code::rejected_config;
    }
    const uint32_t n = c.stQvsStitchConfig.u32Camera;
    // Every per-sensor array holds 8 entries: a larger count would read past them.
    if (n < 1 || n > QVS_AUTOFT_MAX_CAMERAS) {
        std::cout << "stAutoFTConfig.stQvsStitchConfig.u32Camera should be in [1," << QVS_AUTOFT_MAX_CAMERAS
                  << "], which got:" << n << std::endl;
        return tuning_code::rejected_config;
    }
    // Orders are only range-checked against the count here.
    for (uint32_t j = 0; j < n; ++j)
        if (c.stCamStatus[j].u32CamOrder >= n) {
            std::cout << "stAutoFTConfig.stCamStatus[" << j << "].u32CamOrdershould be in [0," << (n - 1) << "]"
                      << std::endl;
            return tuning_code::rejected_config;
        }
    for (uint32_t i = 0; i < n; ++i)
        if (c.stCamStatus[i].enRotate < 0 || c.stCamStatus[i].enRotate > 3) {
            std::cout << "stAutoFTConfig.stCamStatus[" << i << "].enRotate should be in [0,3]" << std::endl;
            return tuning_code::rejected_config;
        }
    return tuning_code::ok;
}

// The canvas offset scales by field of view per canvas pixel, and the /100 and *100 cancel. For
// example, acc_x = 10 with fov_x = 36000 and width = 3600 gives X = 1 and, at rotate 0, yaw = 100.
void offsets_to_angles(double acc_x, double acc_y, double fov_x, double fov_y, double width, double height, int rotate,
                       int32_t& yaw, int32_t& pitch) {
    const double X = acc_x * fov_x / width / 100;
    const double Y = acc_y * fov_y / height / 100;
    // Each quarter-turn of the sensor swaps or negates the two axes. The check limits rotate to
    // 0..3, so default handles 3.
    switch (rotate) {
        case 0:
            yaw = trunc_to_int(X * 100);
            pitch = trunc_to_int(Y * 100);
            break;
        case 1:
            yaw = trunc_to_int(Y * -100);
            pitch = trunc_to_int(X * 100);
            break;
        case 2:
            yaw = trunc_to_int(X * -100);
            pitch = trunc_to_int(Y * -100);
            break;
        default:
            yaw = trunc_to_int(Y * 100);
            pitch = trunc_to_int(X * -100);
            break;
    }
}

}  // namespace qvs
