#pragma once
// Input checks of the table generation.

#include "lut_result.h"
#include "qvs_lut.h"

#include <cstdint>

namespace qvs::lut {

class mesh_cal;

// Checks made before the calibration text is read; ok, or rejected_input after printing the first failure.
[[nodiscard]] lut_result validate_lut_request(const znQVS_LUT_INPUT& input);

// Checks against the loaded model; ok, or rejected_input after printing the first failure.
[[nodiscard]] lut_result validate_lut_input(mesh_cal& model, const znQVS_LUT_MASK& mask, const znQVS_LUT_INPUT& input);

// A 64-bit address field as this build sees it; null when zero.
inline const void* address_of(uint64_t field) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(field)); }

}  // namespace qvs::lut
