#pragma once
// The rig's equirectangular panorama as a calibrator judges a tuning by: every sensor picture
// drawn through its cube table and blended with the table's own weights, so a misaligned seam
// shows as a doubled picture.

#include "scene_rig.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace qvs_scene {

// Panorama of width x height over the setup's field (fov_x by fov_y, centred on the panorama
// frame's forward direction): pictures[i] through tables[i] (the table library's layout,
// accuracy 0: 253-sample faces, 1: 129). Pixels no sensor covers stay black.
cv::Mat blend_panorama(const panorama_setup& pano, const std::vector<cv::Mat>& pictures,
                       const std::vector<const uint64_t*>& tables, int accuracy, int width, int height);

// Panorama column of a longitude (degrees) in a panorama of that width.
double panorama_column(const panorama_setup& pano, double lon_deg, int width);

}  // namespace qvs_scene
