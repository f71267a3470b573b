#pragma once
// Blend masks: the 16-bit weight mask of one sensor and its largest value.

#include "lut_result.h"
#include "qvs_lut.h"

#include <cstdint>
#include <vector>

namespace qvs::lut {

// Shape geometry of one mask definition, in 64-bit integers so that the accepted extremes
// (offsets and half axes up to 2^30) cannot overflow.
struct mask_geometry {
    int64_t cx, cy;  // centre
    int64_t a, b;    // half axes
    int64_t x0, x1;  // clipped columns x0 .. x1-1
    int64_t y0, y1;  // clipped rows y0 .. y1-1
};

mask_geometry make_mask_geometry(const znQVS_MASK_DEFINE& shape, int width, int height);

// Selects or generates the mask of sensor i and updates max; ok, or rejected_input for a missing
// buffer or an unknown shape.
[[nodiscard]] lut_result build_blend_mask(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i,
                                          double& max);

[[nodiscard]] lut_result user_mask_max(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max);
[[nodiscard]] lut_result blend_mask_rect(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i, double& max);
[[nodiscard]] lut_result blend_mask_circle(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i,
                                           double& max);
[[nodiscard]] lut_result blend_mask_ellipse(const znQVS_LUT_MASK& mask, int width, int height, std::size_t i,
                                            double& max);

// The widest vector instructions the ellipse's row search may use: the widest the processor has,
// at most AVX2, or the baseline's (each gives the same bits; tests run every one).
enum class vector_set { widest, avx2, baseline };

// The ellipse's search for the nearest border sample along one row, open to any 100 points: the
// smallest float squared distance (dx*dx + dy*dy, nothing fused) from each column xa .. xb-1 of
// row y to the points, exactly as comparing every point gives. best gets xb + 16 values; those
// outside xa .. xb-1 mean nothing.
void nearest_squared_distances(const float* px, const float* py, float y, int64_t xa, int64_t xb,
                               std::vector<float>& best, vector_set widest = vector_set::widest);

}  // namespace qvs::lut
