#pragma once
// The table generation behind the export.

#include "lut_result.h"
#include "qvs_lut.h"

namespace qvs::lut {

// ok, or the first failure: a rejected input (one line printed), or the model's failure to make,
// load or project the calibration.
[[nodiscard]] lut_result generate_luts(const znQVS_LUT_INPUT& input, const uint64_t* outputs);

}  // namespace qvs::lut
