/*
 * Builds unit direction vectors on six cube faces from a sample grid and writes one sensor's
 * packed words into a tiled table. sample_grid feeds make_cube_mesh, and shared_cube_mesh keeps
 * one mesh per accuracy in function-local statics built on the first call. lut_entry_x and
 * lut_entry_y undo pack_lut_entry's fixed-point packing. write_tiled_table lays out six row-major
 * face blocks in the order tile_index expects.
 */
#include "cube_lut.h"

#include <algorithm>
#include <cmath>

namespace qvs::lut {

std::array<double, face_samples> sample_grid(znQVS_LUT_ACCURACY accuracy) {
    // Low accuracy maps k 64..192 onto -1..1 and high maps k 2..254; for example, low k = 192
    // gives (-2048 + 3072) / 1024 = 1.
    const double half = accuracy == QVS_LUT_ACCURACY_LOW ? 64.0 : 126.0;  // (N - 1) / 2
    std::array<double, face_samples> g{};
    // From exact multiples of 16, so the values come out the same whatever the spacing.
    for (int k = 0; k < face_samples; ++k) g[k] = (-2048.0 + 16.0 * k) / (half * 16.0);
    return g;
}

cube_mesh make_cube_mesh(const std::array<double, face_samples>& grid) {
    cube_mesh mesh(face_count);
    // Each face fixes one coordinate at ±1 and takes the other two from grid[c] and grid[r], so
    // face 0's sample where both grid values are 0 is direction (1, 0, 0).
    for (int f = 0; f < face_count; ++f) {
        for (int r = 0; r < face_samples; ++r) {
            Eigen::MatrixXd& m = mesh[f][r];
            m.resize(face_samples, 3);
            const double gr = grid[r];
            for (int c = 0; c < face_samples; ++c) {
                const double gc = grid[c];
                double x, y, z;
                switch (f) {
                    case 0:
                        x = 1;
                        y = gc;
                        z = gr;
                        break;
                    case 1:
                        x = -1;
                        y = gc;
                        z = gr;
                        break;
                    case 2:
                        x = gc;
                        y = 1;
                        z = gr;
                        break;
                    case 3:
                        x = gc;
                        y = -1;
                        z = gr;
                        break;
                    case 4:
                        x = gc;
                        y = gr;
                        z = 1;
                        break;
                    default:
                        x = gc;
                        y = gr;
                        z = -1;
                        break;
                }
                // Normalising puts every sample on the unit sphere; one coordinate is always ±1,
                // so the root is at least 1 and never zero.
                const double inv = 1.0 / std::sqrt(x * x + y * y + z * z);
                m(c, 0) = x * inv;
                m(c, 1) = y * inv;
                m(c, 2) = z * inv;
            }
        }
    }
    return mesh;
}

const cube_mesh& shared_cube_mesh(znQVS_LUT_ACCURACY accuracy) {
    // Any accuracy other than low gets the high mesh.
    if (accuracy == QVS_LUT_ACCURACY_LOW) {
        static const cube_mesh low = make_cube_mesh(sample_grid(QVS_LUT_ACCURACY_LOW));
        return low;
    }
    static const cube_mesh high = make_cube_mesh(sample_grid(QVS_LUT_ACCURACY_HIGH));
    return high;
}

double lut_entry_x(uint64_t word) {
    // Arithmetic shift of the two's complement word, without relying on signed-shift behaviour.
    const uint64_t raw = word >> 37;
    // The top 27 bits hold x and bit 26 is its sign, so raw 2^27 - 8192 becomes -8192, which is
    // -1.0 pixel.
    const int64_t v =
        raw & (uint64_t{1} << 26) ? static_cast<int64_t>(raw) - (int64_t{1} << 27) : static_cast<int64_t>(raw);
    return static_cast<double>(v) / 8192.0;
}

double lut_entry_y(uint64_t word) {
    const uint64_t raw = (word >> 10) & 0x7FFFFFFu;
    const int64_t v =
        raw & (uint64_t{1} << 26) ? static_cast<int64_t>(raw) - (int64_t{1} << 27) : static_cast<int64_t>(raw);
    return static_cast<double>(v) / 8192.0;
}

void clear_unused_columns(uint64_t* table) {
    constexpr std::size_t tiles_per_band = QVS_LUT_COLUMNS / 8, face_tiles = 3 * face_samples / 8;
    for (int band = 0; band < QVS_LUT_ROWS / 4; ++band) {
        // Within a band the tiles run left to right, so those from column 3 * face_samples to the
        // row's end form one contiguous run of 32 words each.
        uint64_t* unused = table + tile_index(4 * band, 3 * face_samples);
        std::fill(unused, unused + (tiles_per_band - face_tiles) * 32, uint64_t{0});
    }
}

void write_tiled_table(const face_words& faces, uint64_t* table) {
    constexpr int n = face_samples;
    constexpr std::size_t face_size = static_cast<std::size_t>(n) * n;
    uint64_t* out = table;
    // One sequential sweep over the buffer: bands of 4 rows, tiles of 8 columns, rows of a tile.
    for (int band = 0; band < QVS_LUT_ROWS / 4; ++band) {
        // With n = 256, band 70 gives half 1 and row0 24, so picture rows 280..283 come from rows
        // 24..27 of faces 3, 4 and 5.
        const int half = band / (n / 4);  // 0: faces 0-2, 1: faces 3-5
        const int row0 = (band % (n / 4)) * 4;
        for (int f = 0; f < 3; ++f) {
            const uint64_t* face = faces.data() + static_cast<std::size_t>(half * 3 + f) * face_size;
            for (int tile = 0; tile < n / 8; ++tile) {
                for (int r = 0; r < 4; ++r) {
                    const uint64_t* src = face + static_cast<std::size_t>(row0 + r) * n + tile * 8;
                    for (int c = 0; c < 8; ++c) *out++ = src[c];
                }
            }
        }
        for (int k = 0; k < (n / 8) * 32; ++k) *out++ = 0;
    }
}

}  // namespace qvs::lut
