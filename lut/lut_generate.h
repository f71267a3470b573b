#pragma once
// The table generation behind the export.

#include "lut_result.h"
#include "mesh_types.h"
#include "qvs_lut.h"

#include <cstdint>
#include <vector>

namespace qvs::lut {

// ok, or the first failure: a rejected input (one line printed), or the model's failure to make,
// load or project the calibration.
[[nodiscard]] lut_result generate_luts(const znQVS_LUT_INPUT& input, const uint64_t* outputs);

// How one sensor's table is filled: four samples at a time where the processor has AVX, one at a
// time otherwise. Both write the same words; the choice is open for the tests to hold them
// against each other (avx falls back to baseline where the processor lacks it).
enum class fill_path { fastest, baseline, avx };

// Packs one sensor's pixels straight into its tiled table (faces 0-2 side by side in the upper
// half, 3-5 in the lower, zeros in columns 768..1023), each sample weighed by its mask pixel
// (width x height values) through `weights`.
void fill_table_with(fill_path path, const mesh_pixels& pixels, const uint16_t* mask, int width, int height,
                     const std::vector<uint16_t>& weights, uint64_t* table);

}  // namespace qvs::lut
