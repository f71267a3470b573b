#pragma once
// Input checks of the table generation and the mapping of model status codes to export codes.

#include "cal.h"
#include "qvs_lut.h"

namespace qvs::lut {

class mesh_cal;

constexpr int lut_invalid_input = 5;

// Checks made before the calibration text is read; 0, or 5 after printing the first failure.
int validate_lut_request(const znQVS_LUT_INPUT& input);

// Checks against the loaded model; 0, or 5 after printing the first failure.
int validate_lut_input(mesh_cal& model, const znQVS_LUT_MASK& mask, const znQVS_LUT_INPUT& input);

// The number the exported functions return for a model code: the one place the two schemes meet.
int map_cal_status(model_code status);

// A 64-bit address field as this build sees it; null when zero.
inline const void* address_of(uint64_t field) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(field)); }

}  // namespace qvs::lut
