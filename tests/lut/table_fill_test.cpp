// The table fill's two paths write the same words for every kind of sample.
#include "cube_lut.h"
#include "lut_generate.h"
#include "model_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace qvs::lut;

// Pixels inside and outside a small picture, on and around its edges, past the clamp of the word,
// NaN and infinities; some rows shorter than a face row and one face missing.
mesh_pixels awkward_pixels(double width, double height) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> edges = {-1.0,
                                       -0.9999999,
                                       -0.0,
                                       0.0,
                                       0.5,
                                       width - 1e-9,
                                       width,
                                       height,
                                       -8192.0,
                                       -8192.00001,
                                       8191.0,
                                       8191.00001,
                                       1e12,
                                       -1e12,
                                       nan,
                                       inf,
                                       -inf,
                                       -8191.99993896484375,
                                       1.0 / 8192 * 0.5,
                                       -1.0 / 8192 * 0.5,
                                       3e9,
                                       -3e9};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> near(-3.0, width + 3.0), far(-9000.0, 9000.0);
    std::uniform_int_distribution<std::size_t> pick(0, edges.size() - 1);
    mesh_pixels pixels(face_count - 1);
    for (std::size_t f = 0; f < pixels.size(); ++f)
        for (int r = 0; r < face_samples; ++r) {
            const int n = r % 7 == 3 ? r % 13 + 1 : face_samples;  // short rows, partial groups of four
            Eigen::MatrixXd& m = pixels[f][static_cast<std::size_t>(r)];
            m.resize(n, 2);
            for (int c = 0; c < n; ++c)
                for (int k = 0; k < 2; ++k) {
                    const int kind = (c + r + k) % 4;
                    m(c, k) = kind == 0 ? edges[pick(rng)] : kind == 1 ? far(rng) : near(rng);
                }
        }
    return pixels;
}

TEST(TableFill, BothPathsWriteTheSameWords) {
    constexpr int width = 37, height = 23;
    std::mt19937 rng(5);
    std::vector<uint16_t> mask(static_cast<std::size_t>(width) * height), weights(65536);
    for (auto& v : mask) v = static_cast<uint16_t>(rng());
    for (auto& v : weights) v = static_cast<uint16_t>(rng() & 0x3FF);
    const mesh_pixels pixels = awkward_pixels(width, height);

    // A face the pixels lack is left as it was.
    std::vector<uint64_t> baseline(QVS_LUT_WORDS, 0x5A5A5A5A5A5A5A5Au), avx = baseline, fastest = baseline;
    fill_table_with(fill_path::baseline, pixels, mask.data(), width, height, weights, baseline.data());
    fill_table_with(fill_path::avx, pixels, mask.data(), width, height, weights, avx.data());
    fill_table_with(fill_path::fastest, pixels, mask.data(), width, height, weights, fastest.data());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < baseline.size(); ++i)
        differing += (avx[i] != baseline[i]) + (fastest[i] != baseline[i]);
    EXPECT_EQ(differing, 0u);

    // The pixels reached every part of the word: weighed samples inside, both clamps, and the
    // zeros after short rows.
    const auto word = [&](int f, int r, int c) { return baseline[tile_index((f / 3) * 256 + r, (f % 3) * 256 + c)]; };
    bool weighed = false, low = false, high = false;
    for (int f = 0; f < 5; ++f)
        for (int r = 0; r < 256; ++r)
            for (int c = 0; c < 256; ++c) {
                const uint64_t w = word(f, r, c);
                weighed |= lut_entry_weight(w) != 0;
                low |= lut_entry_x(w) < -8191.999;
                high |= lut_entry_y(w) == 8191.0;
            }
    EXPECT_TRUE(weighed);
    EXPECT_TRUE(low);
    EXPECT_TRUE(high);
    EXPECT_EQ(word(5, 17, 100), 0x5A5A5A5A5A5A5A5Au);
    EXPECT_EQ(word(0, 3, 200), 0u);  // row 3 holds 4 samples
    if (!qvs::point_projector::avx_usable()) GTEST_SKIP() << "no AVX on this processor: only the baseline path ran";
}

}  // namespace
