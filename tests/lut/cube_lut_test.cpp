// Sample grid, cube directions, the table word and the tiled layout.
#include "cube_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qvs::lut;

TEST(CubeLut, GridPlacesTheFaceEdges) {
    const auto high = sample_grid(QVS_LUT_ACCURACY_HIGH);
    EXPECT_EQ(high[128], 0.0);
    EXPECT_EQ(high[2], -1.0);
    EXPECT_EQ(high[254], 1.0);
    EXPECT_EQ(high[0], -128.0 / 126.0);
    EXPECT_EQ(high[255], 127.0 / 126.0);
    const auto low = sample_grid(QVS_LUT_ACCURACY_LOW);
    EXPECT_EQ(low[64], -1.0);
    EXPECT_EQ(low[192], 1.0);
    EXPECT_EQ(low[0], -2.0);
    EXPECT_EQ(low[255], 127.0 / 64.0);
}

TEST(CubeLut, MeshHoldsUnitDirectionsOfEachFace) {
    const cube_mesh mesh = make_cube_mesh(sample_grid(QVS_LUT_ACCURACY_HIGH));
    ASSERT_EQ(mesh.size(), 6u);
    const Eigen::Vector3d centres[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        ASSERT_EQ(mesh[f][0].rows(), 256);
        ASSERT_EQ(mesh[f][0].cols(), 3);
        const Eigen::Vector3d centre = mesh[f][128].row(128).transpose();
        EXPECT_NEAR((centre - centres[f]).norm(), 0.0, 1e-15) << f;
        for (int r = 0; r < 256; r += 51)
            for (int c = 0; c < 256; c += 17) EXPECT_NEAR(mesh[f][r].row(c).norm(), 1.0, 1e-15);
    }
    // Face 4, row 2 (g = -1), column 254 (g = 1): the corner direction (1, -1, 1).
    const Eigen::Vector3d corner = mesh[4][2].row(254).transpose();
    EXPECT_NEAR((corner - Eigen::Vector3d(1, -1, 1) / std::sqrt(3.0)).norm(), 0.0, 1e-15);
    // Face 3, row 10, column 200: (g[200], -1, g[10]) normalised.
    const double gc = (200 - 128) / 126.0, gr = (10 - 128) / 126.0;
    const Eigen::Vector3d v = Eigen::Vector3d(gc, -1, gr).normalized();
    EXPECT_NEAR((mesh[3][10].row(200).transpose() - v).norm(), 0.0, 1e-15);
}

TEST(CubeLut, WordsWorkedByHand) {
    struct word_case {
        double x, y;
        uint32_t w;
        int64_t fx, fy;  // stored coordinates in 1/8192 pixel
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const word_case cases[] = {
        {0.3, -0.3, 1023, 2458, -2457},             // -2457.6 + 0.5 truncated toward zero
        {9000.0, -9000.0, 0, 67100672, -67108863},  // clamped to 8191 and -8192
        {nan, 1e300, 17, -67108863, 67100672},      // NaN takes the lower bound
        {-0.0, 8191.0, 1024 + 5, 0, 67100672},      // only the low 10 bits of the weight
        {1919.5, 1079.25, 512, 15724544, 8841216},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const uint64_t word = pack_lut_entry(c.x, c.y, c.w);
        const uint64_t expected =
            (static_cast<uint64_t>(c.fx) << 37) | ((static_cast<uint64_t>(c.fy) & 0x7FFFFFF) << 10) | (c.w & 0x3FF);
        EXPECT_EQ(word, expected);
        EXPECT_EQ(lut_entry_x(word), c.fx / 8192.0);
        EXPECT_EQ(lut_entry_y(word), c.fy / 8192.0);
        EXPECT_EQ(lut_entry_weight(word), c.w & 0x3FF);
    }
    // Top bit of X is the word's sign bit, Y's sign sits in bit 36.
    EXPECT_EQ(pack_lut_entry(-1.0, 0.0, 0) >> 63, 1u);
    EXPECT_EQ((pack_lut_entry(0.0, -1.0, 0) >> 36) & 1, 1u);
    EXPECT_EQ(pack_lut_entry(0.0, -1.0, 0) >> 37, 0u);
}

TEST(CubeLut, TiledLayout) {
    // Every face word tells where it came from; the buffer starts full of junk.
    face_words faces(6u * 256 * 256);
    for (uint64_t f = 0; f < 6; ++f)
        for (uint64_t r = 0; r < 256; ++r)
            for (uint64_t c = 0; c < 256; ++c) faces[(f * 256 + r) * 256 + c] = (f + 1) << 40 | r << 20 | c;
    std::vector<uint64_t> table(QVS_LUT_WORDS, ~uint64_t{0});
    write_tiled_table(faces, table.data());
    for (int row = 0; row < 512; ++row) {
        for (int col = 0; col < 1024; ++col) {
            // Tiles of 4 rows by 8 columns, 128 tiles per band of 4 rows.
            const std::size_t at = static_cast<std::size_t>(row / 4) * 4096 + static_cast<std::size_t>(col / 8) * 32 +
                                   static_cast<std::size_t>(row % 4) * 8 + static_cast<std::size_t>(col % 8);
            ASSERT_EQ(tile_index(row, col), at);
            uint64_t expected = 0;
            if (col < 768) {
                const uint64_t f = static_cast<uint64_t>((row / 256) * 3 + col / 256);
                expected = (f + 1) << 40 | static_cast<uint64_t>(row % 256) << 20 | static_cast<uint64_t>(col % 256);
            }
            ASSERT_EQ(table[at], expected) << row << "," << col;
        }
    }
}

}  // namespace
