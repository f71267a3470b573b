#pragma once
// The cube-face sample grid, the cube mesh of directions, the packed table word and the tiled
// layout of one sensor's table.

#include "mesh_types.h"
#include "qvs_lut.h"

#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qvs::lut {

// 256 grid values g[k] = (k - 128) / ((N - 1) / 2) for a face of N samples (253 or 129).
std::array<double, face_samples> sample_grid(znQVS_LUT_ACCURACY accuracy);

cube_mesh make_cube_mesh(const std::array<double, face_samples>& grid);

// The mesh of one accuracy, made at its first use and kept: every table of that accuracy reads the
// same directions.
const cube_mesh& shared_cube_mesh(znQVS_LUT_ACCURACY accuracy);

// A coordinate in 1/8192 pixel, clamped to [-8192, 8191] pixels; NaN takes the lower bound.
// Clamped with the processor's min and max where it has them (no branch per sample: a NaN meets
// the lower bound as maxsd hands back its second operand), and converted through 32 bits
// (|v * 8192| < 2^27).
inline int64_t lut_fixed_coordinate(double v) {
#ifdef __SSE2__
    v = _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(_mm_set_sd(v), _mm_set_sd(-8192.0)), _mm_set_sd(8191.0)));
#else
    v = v >= -8192.0 ? v : -8192.0;
    v = v > 8191.0 ? 8191.0 : v;
#endif
    return static_cast<int32_t>(v * 8192.0 + 0.5);
}

// One table word from a pixel position and a weight (its low 10 bits are kept). The shifts work
// on unsigned 64-bit values, so negative coordinates keep their two's complement bits.
inline uint64_t pack_lut_entry(double x, double y, uint32_t weight) {
    const uint64_t xs = static_cast<uint64_t>(lut_fixed_coordinate(x));
    const uint64_t ys = static_cast<uint64_t>(lut_fixed_coordinate(y));
    return (xs << 37) | ((ys & 0x7FFFFFFu) << 10) | (weight & 0x3FFu);
}

// Pixel position recovered from a word, in pixels, and its weight.
double lut_entry_x(uint64_t word);
double lut_entry_y(uint64_t word);
inline uint32_t lut_entry_weight(uint64_t word) { return static_cast<uint32_t>(word & 0x3FF); }

// Index of picture row `row` (0..511), column `col` (0..1023) in the tiled buffer.
inline std::size_t tile_index(int row, int col) {
    return (static_cast<std::size_t>(row >> 2) * (QVS_LUT_COLUMNS / 8) + static_cast<std::size_t>(col >> 3)) * 32 +
           static_cast<std::size_t>(row & 3) * 8 + static_cast<std::size_t>(col & 7);
}

// Start of row `r` (0..255) of face `f` in the tiled buffer: faces 0-2 side by side in the upper
// half, 3-5 in the lower.
inline uint64_t* tiled_face_row(uint64_t* table, std::size_t f, int r) {
    return table + tile_index(static_cast<int>(f / 3) * face_samples + r, static_cast<int>(f % 3) * face_samples);
}

// Column c (0..255) of a face row that tiled_face_row began.
inline uint64_t& tiled_row_word(uint64_t* row, int c) { return row[tile_index(0, c)]; }

// Zeros in the columns no face fills (768..1023) of every row.
void clear_unused_columns(uint64_t* table);

// Six 256 x 256 face blocks of words, face after face, each row by row.
using face_words = std::vector<uint64_t>;

// Writes every word of one table: the faces in their places, zeros in columns 768..1023.
void write_tiled_table(const face_words& faces, uint64_t* table);

}  // namespace qvs::lut
