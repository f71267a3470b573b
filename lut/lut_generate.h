#pragma once
// The table generation behind the export.

#include "qvs_lut.h"

namespace qvs::lut {

int generate_luts(const znQVS_LUT_INPUT& input, const uint64_t* outputs);

}  // namespace qvs::lut
