/*
 * Fills one rig_call as the automatic fine tuning expects and runs either tuning export on it.
 * prepare_rig_call loads the calibration text and sizes the mask and one output table per sensor.
 * It then stores raw addresses of those buffers and of the prefix string inside the config and
 * output records. The rig_call must therefore stay alive, with its buffers unresized, until the
 * export returns. Each run function builds a fresh call, invokes its export and copies back the
 * return code and four adjust records.
 */
#include "rig_tuning.h"

#include <algorithm>
#include <fstream>

namespace qvs_scene {

void prepare_rig_call(rig_call& call, const std::string& folder, const panorama_setup& pano, double scale_ratio,
                      uint32_t max_offset, int accuracy) {
    call.text.assign(QVS_LUT_TEXT_BYTES, 0);
    std::ifstream cal(folder + "/calibration.cal", std::ios::binary);
    // Reads at most one byte less than the buffer, so the zero fill leaves a terminator; a missing
    // or shorter file just leaves more zeros behind.
    cal.read(call.text.data(), std::streamsize(call.text.size() - 1));
    const int n = std::clamp(pano.sensors, 1, 4);
    const int k = std::max(1, pano.sensor_shrink);
    // sensor_shrink is read as at least 1; a shrink of 2 gives 1920 x 1080 pictures.
    const int width = 3840 / k, height = 2160 / k;
    call.mask.assign(size_t(width) * size_t(height), 0);
    call.tables.assign(size_t(n), std::vector<uint64_t>(QVS_LUT_WORDS));

    call.mask_record = znQVS_LUT_MASK{};
    call.mask_record.bSameMask = ZN_TRUE;
    call.mask_record.bInputYuvMask = ZN_FALSE;
    for (int i = 0; i < n; ++i)
        call.mask_record.stMaskDefine[i] = {QVS_MASK_SHAPE_RECT, 0, 0, uint32_t(width / 2), uint32_t(height / 2)};
    // The records hold these addresses as plain integers, so resizing the vectors afterwards would
    // leave them pointing at freed memory.
    call.mask_record.u64MaskVirAddr[0] = uint64_t(reinterpret_cast<uintptr_t>(call.mask.data()));

    znQVS_AUTO_FT_CONFIG& config = call.config;
    config = znQVS_AUTO_FT_CONFIG{};
    for (uint32_t i = 0; i < uint32_t(n); ++i) config.stCamStatus[i] = {i, 3};
    config.u32MaxMatchOffset = max_offset;
    config.dScaleRatio = scale_ratio;
    znQVS_STITCH_CONFIG& sc = config.stQvsStitchConfig;
    sc.u32Camera = uint32_t(n);
    sc.stSrcSize = {uint32_t(width), uint32_t(height)};
    sc.stDstSize = {pano.width, pano.height};
    sc.enPrjMode = QVS_PROJECTION_EQUIRECTANGULAR;
    sc.stCenter = {int32_t(pano.width / 2), int32_t(pano.height / 2)};
    sc.stFOV = {pano.fov_x, pano.fov_y};
    sc.stORIRotation = {pano.ori_yaw, pano.ori_pitch, pano.ori_roll};
    sc.stRotation = {pano.rot_yaw, pano.rot_pitch, pano.rot_roll};
    config.enImageFormat = QVS_IMAGE_FORMAT_JPG;
    call.prefix = folder + "/camera_";
    // prefix lives in the call, so this c_str pointer stays valid as long as the call does.
    config.pcImagePrefix = call.prefix.c_str();
    config.stLutInput.enType = QVS_TYPE_QVSP;
    config.stLutInput.u64FileInputVirAddr = uint64_t(reinterpret_cast<uintptr_t>(call.text.data()));
    config.stLutInput.pstMask = &call.mask_record;
    config.stLutInput.fStitchDistance = pano.stitch_distance;
    config.stLutInput.enLutAccuracy = znQVS_LUT_ACCURACY(accuracy);

    call.output = znQVS_AUTO_FT_OUTPUT{};
    for (int i = 0; i < n; ++i)
        call.output.u64LutOutputVirAddr[i] = uint64_t(reinterpret_cast<uintptr_t>(call.tables[size_t(i)].data()));
}

tuning_result run_rig_tuning(const std::string& folder, const panorama_setup& pano, double scale_ratio,
                             uint32_t max_offset, int accuracy) {
    rig_call call;
    prepare_rig_call(call, folder, pano, scale_ratio, max_offset, accuracy);
    tuning_result out;
    out.code = ZN_QVS_AutoFineTuning(&call.config, &call.output);
    // All four adjust records are copied whatever the sensor count; entries past it come back as
    // the export leaves them in the output record, which starts zeroed.
    for (int i = 0; i < 4; ++i) out.adjust[i] = call.output.stAdjust[i];
    return out;
}

tuning_result run_rig_joint_tuning(const std::string& folder, const panorama_setup& pano, double scale_ratio,
                                   uint32_t max_offset, int accuracy) {
    rig_call call;
    prepare_rig_call(call, folder, pano, scale_ratio, max_offset, accuracy);
    tuning_result out;
    out.code = ZN_QVS_AutoFineTuningJoint(&call.config, &call.output);
    for (int i = 0; i < 4; ++i) out.adjust[i] = call.output.stAdjust[i];
    return out;
}

}  // namespace qvs_scene
