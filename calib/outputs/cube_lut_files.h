#pragma once
// Cube-face lookup-table files: for each camera of a calibration, the stitching table of its mask
// written as one 4 MiB file of little-endian table words in tile order.

#include "cube_lut.h"
#include "weight_map.h"
#include "result_codes.h"

#include <string>
#include <vector>

namespace qvs {
namespace calib {

// Table words of one camera from its projected faces (six blocks of 256 rows of 256 positions),
// face after face, each face row by row.
void pack_cube_faces(const std::vector<point_block>& pixels, const weight_map& weights, lut::face_words& words);

// One table per camera from the calibration and the mask files (one per camera, in camera order);
// face_size is 129 or 253. Returns an internal result code; a failure stops at its camera.
result_code write_cube_luts(const char* calibration_path, const std::vector<std::string>& mask_names,
                            const char* output_prefix, float scale, int face_size, bool tarvel_format);

}  // namespace calib
}  // namespace qvs
