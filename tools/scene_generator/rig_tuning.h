#pragma once
// Runs the automatic fine tuning on the synthetic rig's pictures with the parameters the
// workstation uses (8160 x 3616 equirectangular panorama, rotation code 3 for every sensor,
// rectangular masks over the whole picture).

#include "scene_rig.h"

#include "qvs_autoft.h"

#include <string>
#include <vector>

namespace qvs_scene {

// The records and buffers of one call, filled as the workstation fills them; callers may
// change the records before calling.
struct rig_call {
    std::vector<char> text;
    std::vector<uint16_t> mask;
    std::vector<std::vector<uint64_t>> tables;
    std::string prefix;
    znQVS_LUT_MASK mask_record{};
    znQVS_AUTO_FT_CONFIG config{};
    znQVS_AUTO_FT_OUTPUT output{};
    rig_call() = default;
    rig_call(const rig_call&) = delete;
    rig_call& operator=(const rig_call&) = delete;
};

// folder holds camera_<i>.jpg and calibration.cal (write_rig_pictures).
void prepare_rig_call(rig_call& call, const std::string& folder, const panorama_setup& pano, double scale_ratio,
                      uint32_t max_offset = 20, int accuracy = 0);

struct tuning_result {
    int code = -1;
    znQVS_ROTATION adjust[4] = {};
};

tuning_result run_rig_tuning(const std::string& folder, const panorama_setup& pano, double scale_ratio,
                             uint32_t max_offset = 20, int accuracy = 0);
// The same call to the joint export.
tuning_result run_rig_joint_tuning(const std::string& folder, const panorama_setup& pano, double scale_ratio,
                                   uint32_t max_offset = 20, int accuracy = 0);

}  // namespace qvs_scene
