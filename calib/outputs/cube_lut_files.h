#pragma once
// Cube-face lookup-table files: for each camera of a calibration, the stitching table of its mask
// written as one 4 MiB file of little-endian table words in tile order.

#include "cube_lut.h"
#include "weight_map.h"
#include "result_codes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qvs {
namespace calib {

// Table words of one camera from its projected faces (six blocks of 256 rows of 256 positions),
// face after face, each face row by row.
void pack_cube_faces(const std::vector<point_block>& pixels, const weight_map& weights, lut::face_words& words);

// What one mask in flight may take at its peak, per pixel: its colour decode (3 bytes), its grey
// picture (1) and its distance map (4).
constexpr std::size_t mask_bytes_per_pixel = 8;

// How many masks write_cube_luts decodes and weighs at a time: by the processors (two to four), and
// by the memory: the masks in flight and one more, each of `largest_mask_pixels`, within
// `memory_budget`; one at least, never more than `count`.
std::size_t masks_in_flight(std::size_t count, int processors, std::size_t largest_mask_pixels,
                            std::size_t memory_budget);
// The memory the masks in flight may take: a quarter of the machine's, 256 MiB at least.
std::size_t mask_memory_budget();

// One table per camera from the calibration and the mask files (one per camera, in camera order);
// face_size is 129 or 253. Returns an internal result code; a failure stops at its camera.
result_code write_cube_luts(const char* calibration_path, const std::vector<std::string>& mask_names,
                            const char* output_prefix, float scale, int face_size, bool tarvel_format);

}  // namespace calib
}  // namespace qvs
