// Blend masks: worked examples, clipping at the accepted extremes, and the fast ellipse against a
// direct evaluation of its defining formulas.
#include "blend_mask.h"
#include "ellipse_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using namespace qvs::lut;

struct mask_fixture {
    int width, height;
    std::vector<uint16_t> buffer;
    znQVS_LUT_MASK mask{};

    mask_fixture(int w, int h) : width(w), height(h), buffer(static_cast<std::size_t>(w) * h, 0xBEEF) {
        mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(buffer.data());
    }
    void shape(znQVS_MASK_SHAPE s, int32_t off_h, int32_t off_v, uint32_t a, uint32_t b, std::size_t i = 0) {
        mask.stMaskDefine[i] = {s, off_h, off_v, a, b};
    }
    uint16_t at(int64_t x, int64_t y) const { return buffer[static_cast<std::size_t>(y * width + x)]; }
    std::size_t nonzero() const {
        return static_cast<std::size_t>(std::count_if(buffer.begin(), buffer.end(), [](uint16_t v) { return v != 0; }));
    }
};

TEST(BlendMask, RectangleTenByFiveInTheMiddle) {
    mask_fixture f(1920, 1080);
    f.shape(QVS_MASK_SHAPE_RECT, 0, 0, 10, 5);
    double max = 1.0;
    ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
    EXPECT_EQ(max, 5.0);
    EXPECT_EQ(f.nonzero(), 20u * 10u);  // columns 950..969, rows 535..544
    for (auto [x, y] : {std::pair{950, 535}, {969, 535}, {950, 544}, {969, 544}}) EXPECT_EQ(f.at(x, y), 1);
    EXPECT_EQ(f.at(949, 540), 0);
    EXPECT_EQ(f.at(970, 540), 0);
    EXPECT_EQ(f.at(960, 539), 5);
    EXPECT_EQ(f.at(960, 540), 5);
    EXPECT_EQ(f.at(951, 540), 2);
}

TEST(BlendMask, RectanglePushedOutUsesThePictureEdge) {
    mask_fixture f(1920, 1080);
    f.shape(QVS_MASK_SHAPE_RECT, -960, 0, 10, 5);  // centre on column 0
    double max = 1.0;
    ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
    EXPECT_EQ(f.at(0, 540), 1);
    EXPECT_EQ(f.at(4, 540), 5);
    EXPECT_EQ(f.at(9, 540), 1);
    EXPECT_EQ(f.at(10, 540), 0);
    EXPECT_EQ(f.nonzero(), 10u * 10u);
}

TEST(BlendMask, AcceptedExtremesDoNotOverflow) {
    // Centre and half axes of 2^30: the box ends exactly at the picture's far corner.
    mask_fixture f(1920, 1080);
    f.shape(QVS_MASK_SHAPE_RECT, 1073741824, 1073741824, 1073741824u, 1073741824u);
    double max = 1.0;
    ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
    EXPECT_EQ(f.nonzero(), 960u * 540u);
    EXPECT_EQ(f.at(959, 539), 0);
    EXPECT_EQ(f.at(960, 540), 1);
    EXPECT_EQ(f.at(1919, 1079), 1);
    EXPECT_EQ(f.at(1439, 809), 270);
    EXPECT_EQ(max, 270.0);

    // The same circle lies wholly beyond the picture: all zero, max 0.
    f.shape(QVS_MASK_SHAPE_ELLIPSE, 1073741824, 1073741824, 1073741824u, 1073741824u);
    ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
    EXPECT_EQ(f.nonzero(), 0u);
    EXPECT_EQ(max, 0.0);

    f.shape(QVS_MASK_SHAPE_ELLIPSE, -1073741824, -1073741824, 1073741824u, 1073741823u);
    max = 1.0;
    ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
    EXPECT_EQ(f.nonzero(), 0u);
}

TEST(BlendMask, CircleOfRadiusHundred) {
    mask_fixture f(1920, 1080);
    f.shape(QVS_MASK_SHAPE_ELLIPSE, 0, 0, 100, 100);
    double max = 1.0;
    ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
    // Centre (960, 540): min(100, 99) + 1, 99 being the distance to the box's right and bottom edges.
    EXPECT_EQ(f.at(960, 540), 100);
    EXPECT_EQ(max, 100.0);
    EXPECT_EQ(f.at(1030, 611), 1);  // d = 99.70: trunc(0.30) + 1
    EXPECT_EQ(f.at(1031, 611), 0);  // d = 100.41
    EXPECT_EQ(f.at(960, 441), 2);   // d = 99, inside by one
    EXPECT_EQ(f.at(960, 440), 0);   // d = 100 is not inside
}

// Circles against their formula evaluated pixel by pixel in 64-bit integers: whole, cut by each
// edge, centred outside the picture, tiny, with widths that leave a few columns after the last
// eight, and the largest radius the doubles hold exactly next to the first one they may not.
TEST(BlendMask, CirclesEqualDirectEvaluation) {
    const struct {
        int width, height;
        int32_t off_h, off_v;
        uint32_t r;
    } cases[] = {
        {800, 600, 0, 0, 250},
        {801, 603, 0, 0, 300},
        {803, 600, 350, -250, 120},
        {800, 600, -400, 300, 77},
        {805, 601, -450, 0, 100},
        {797, 600, 0, 0, 1},
        {800, 600, 0, 0, 0},
        {800, 600, 0, 0, 2000},
        {811, 611, 20, -30, 67108863u},
        {811, 611, 20, -30, 67108864u},
        {809, 600, -67108860, 0, 67108863u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.off_h << "," << c.off_v << " r "
                                        << c.r);
        mask_fixture f(c.width, c.height);
        f.shape(QVS_MASK_SHAPE_ELLIPSE, c.off_h, c.off_v, c.r, c.r);
        double max = 1.0;
        ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
        const int64_t cx = c.width / 2 + int64_t{c.off_h}, cy = c.height / 2 + int64_t{c.off_v}, a = c.r;
        const int64_t x0 = std::clamp<int64_t>(cx - a, 0, c.width), x1 = std::clamp<int64_t>(cx + a, 0, c.width);
        const int64_t y0 = std::clamp<int64_t>(cy - a, 0, c.height), y1 = std::clamp<int64_t>(cy + a, 0, c.height);
        std::vector<uint16_t> expected(f.buffer.size(), 0);
        int64_t largest = 0;
        const float r = static_cast<float>(a);
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) {
                const float d =
                    static_cast<float>(std::sqrt(static_cast<double>((x - cx) * (x - cx) + (y - cy) * (y - cy))));
                if (!(r > d)) continue;
                const int64_t m = std::min(std::min(x - x0, x1 - 1 - x), std::min(y - y0, y1 - 1 - y));
                const int64_t v = std::min(static_cast<int64_t>(r - d), m) + 1;
                expected[static_cast<std::size_t>(y * c.width + x)] = static_cast<uint16_t>(v);
                largest = std::max(largest, v);
            }
        EXPECT_EQ(max, static_cast<double>(largest));
        EXPECT_TRUE(f.buffer == expected);
    }
}

TEST(BlendMask, ShapeOutsideThePictureLeavesZeros) {
    for (auto shape : {QVS_MASK_SHAPE_RECT, QVS_MASK_SHAPE_ELLIPSE}) {
        mask_fixture f(1280, 720);
        f.shape(shape, 5000, 0, 100, 100);
        double max = 1.0;
        ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
        EXPECT_EQ(f.nonzero(), 0u);  // the old contents are cleared as well
        EXPECT_EQ(max, 0.0);
    }
}

TEST(BlendMask, EllipseEqualsDirectEvaluation) {
    const int width = 800, height = 600;
    const std::vector<znQVS_MASK_DEFINE> shapes = {
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 400, 300},      // touches all four edges
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 101, 100},      // half axes one apart: still the ellipse
        {QVS_MASK_SHAPE_ELLIPSE, 250, -170, 333, 77},  // cut by the right and top edges
        {QVS_MASK_SHAPE_ELLIPSE, -400, 0, 90, 250},    // centre on column 0
        {QVS_MASK_SHAPE_ELLIPSE, 3, 1, 0, 40},         // no width at all
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 1000000, 5},    // a thin band
    };
    for (const auto& d : shapes) {
        SCOPED_TRACE(testing::Message() << d.s32OffsetH << "," << d.s32OffsetV << " " << d.u32HalfMajorAxis << "x"
                                        << d.u32HalfMinorAxis);
        mask_fixture f(width, height);
        f.mask.stMaskDefine[0] = d;
        double max = 1.0;
        ASSERT_EQ(build_blend_mask(f.mask, width, height, 0, max), lut_result::ok);
        std::vector<uint16_t> expected(f.buffer.size());
        const double expected_max = reference_ellipse(expected, width, height, d, 1.0);
        EXPECT_EQ(max, expected_max);
        EXPECT_TRUE(f.buffer == expected);
    }
}

// Many shapes against the direct evaluation: near circles (where many samples lie almost equally
// far), thin ones, ones cut by every edge, centres outside the picture, axes at the accepted
// extremes, and nothing at all.
TEST(BlendMask, ManyEllipsesEqualDirectEvaluation) {
    std::vector<znQVS_MASK_DEFINE> shapes = {
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 361, 360},
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 269, 270},
        {QVS_MASK_SHAPE_ELLIPSE, 1, 1, 300, 298},
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 1, 0},
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 0, 1},
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 1, 1000},
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 1000, 1},
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 3, 2},
        {QVS_MASK_SHAPE_ELLIPSE, -360, -270, 500, 400},  // centre on the corner
        {QVS_MASK_SHAPE_ELLIPSE, 360, 270, 500, 400},    // centre just past the other corner
        {QVS_MASK_SHAPE_ELLIPSE, -1000, 0, 1200, 100},   // centre left of the picture
        {QVS_MASK_SHAPE_ELLIPSE, 0, 900, 300, 1000},     // centre below it
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 5000, 4000},      // larger than the picture
        {QVS_MASK_SHAPE_ELLIPSE, 1073741824, 0, 1073741824u, 300u},
        {QVS_MASK_SHAPE_ELLIPSE, 0, -1073741824, 200u, 1073741824u},
        {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 1073741824u, 1073741823u},
    };
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int k = 0; k < 60; ++k) {
        const uint32_t a = 1 + next(k < 30 ? 60 : 700),
                       b = k % 4 == 0 ? a + 1 - 2 * next(2) : 1 + next(k < 30 ? 60 : 500);
        shapes.push_back({QVS_MASK_SHAPE_ELLIPSE, static_cast<int32_t>(next(900)) - 450,
                          static_cast<int32_t>(next(700)) - 350, a, b});
    }
    for (const auto& d : shapes) {
        if (d.u32HalfMajorAxis == d.u32HalfMinorAxis) continue;  // a circle has its own drawing
        SCOPED_TRACE(testing::Message() << d.s32OffsetH << "," << d.s32OffsetV << " " << d.u32HalfMajorAxis << "x"
                                        << d.u32HalfMinorAxis);
        mask_fixture f(720, 540);
        f.mask.stMaskDefine[0] = d;
        double max = 1.0;
        ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
        std::vector<uint16_t> expected(f.buffer.size());
        EXPECT_EQ(max, reference_ellipse(expected, f.width, f.height, d, 1.0));
        EXPECT_TRUE(f.buffer == expected);
    }
}

TEST(BlendMask, SmallEllipsesWorkedByHand) {
    // Centre (360, 270) of a 720 x 540 picture. With half axes 1 x 2 only column 360 has rows:
    // ceil(270 - 2) = 268 up to floor(270 + 2) = 272, exclusive. Row 268 holds border sample 0
    // itself (d = 0, weight 1); rows 269 and 271 come within 0.82 of their quarter's samples
    // (weight 1); row 270 is 1 from its nearest sample (362 - 1, 270), so trunc(1 + 1) = 2.
    struct small_case {
        uint32_t a, b;
        std::vector<std::pair<std::pair<int, int>, uint16_t>> pixels;  // every non-zero pixel
    };
    const std::vector<small_case> cases = {
        {1, 2, {{{360, 268}, 1}, {{360, 269}, 1}, {{360, 270}, 2}, {{360, 271}, 1}}},
        {2, 1, {{{360, 269}, 1}, {{360, 270}, 2}}},
        // Columns 359 and 361 reach rows 268..271 (u = 3 sqrt(3/4) = 2.598), the left one
        // measured against the left quarters.
        {2,
         3,
         {{{359, 268}, 1},
          {{359, 269}, 1},
          {{359, 270}, 2},
          {{359, 271}, 1},
          {{360, 267}, 1},
          {{360, 268}, 2},
          {{360, 269}, 2},
          {{360, 270}, 3},
          {{360, 271}, 2},
          {{360, 272}, 2},
          {{361, 268}, 1},
          {{361, 269}, 1},
          {{361, 270}, 2},
          {{361, 271}, 1}}},
    };
    for (const small_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "x" << c.b);
        mask_fixture f(720, 540);
        f.shape(QVS_MASK_SHAPE_ELLIPSE, 0, 0, c.a, c.b);
        double max = 1.0;
        ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
        uint16_t largest = 0;
        for (const auto& [xy, value] : c.pixels) {
            EXPECT_EQ(f.at(xy.first, xy.second), value) << xy.first << "," << xy.second;
            largest = std::max(largest, value);
        }
        EXPECT_EQ(f.nonzero(), c.pixels.size());
        EXPECT_EQ(max, static_cast<double>(largest));
    }
}

TEST(BlendMask, EllipseAtTheEdgesAndItsRunningMaximum) {
    mask_fixture f(800, 600);
    f.shape(QVS_MASK_SHAPE_ELLIPSE, 0, 0, 400, 300);
    double max = 5000.0;  // left by an earlier sensor: the ellipse only raises it
    ASSERT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::ok);
    EXPECT_EQ(max, 5000.0);
    for (int y = 0; y < f.height; ++y) {
        EXPECT_EQ(f.at(0, y), 0);
        EXPECT_EQ(f.at(f.width - 1, y), 0);
    }
    EXPECT_GT(f.at(400, 300), 250);
}

TEST(BlendMask, UserMasksAreReadNotChanged) {
    const int width = 720, height = 540;
    std::vector<uint16_t> m0(static_cast<std::size_t>(width) * height, 3), m1(m0.size(), 0);
    m1[12345] = 900;
    const std::vector<uint16_t> copy1 = m1;
    znQVS_LUT_MASK mask{};
    mask.bInputYuvMask = ZN_TRUE;
    mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(m0.data());
    mask.u64MaskVirAddr[1] = reinterpret_cast<uintptr_t>(m1.data());
    double max = 1.0;
    ASSERT_EQ(build_blend_mask(mask, width, height, 1, max), lut_result::ok);
    EXPECT_EQ(max, 900.0);
    EXPECT_TRUE(m1 == copy1);
    ASSERT_EQ(build_blend_mask(mask, width, height, 0, max), lut_result::ok);
    EXPECT_EQ(max, 3.0);

    mask.u64MaskVirAddr[2] = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(build_blend_mask(mask, width, height, 2, max), lut_result::rejected_input);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "input.u64MaskVirAddr[2] should not be NULL, which got:0\n");
    EXPECT_EQ(max, 0.0);
}

// The row search against comparing every point, on point sets made to put the float rounding to
// work: many points almost equally far from a stretch of the row (where only the rounding says
// which is nearest), crossings packed closer than a column, points sharing a column, and the
// accepted extremes. A search that trusted its exact-arithmetic leader, or skipped the neighbours
// of a crossing, differs from the comparison in the last bit somewhere here.
TEST(BlendMask, RowSearchEqualsComparingEveryPoint) {
    struct point_set {
        const char* name;
        float y;
        int64_t xa, xb;
        std::vector<float> px, py;
    };
    uint32_t state = 2024;
    auto unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    const double pi = std::acos(-1.0);
    std::vector<point_set> sets;
    auto add = [&](const char* name, float y, int64_t xa, int64_t xb, auto&& point) {
        point_set s{name, y, xa, xb, {}, {}};
        for (int k = 0; k < 100; ++k) {
            const auto [x, py] = point(k);
            s.px.push_back(static_cast<float>(x));
            s.py.push_back(static_cast<float>(py));
        }
        sets.push_back(std::move(s));
    };
    for (float y : {101.0f, 250.0f, 399.0f})  // a quarter of an ellipse, as the mask has it
        add("ellipse quarter", y, 800, 1500, [&](int k) {
            const double t = k * pi / 200 - pi / 2;
            return std::pair{std::cos(t) * 700 + 800, std::sin(t) * 300 + 400};
        });
    // Quarters of ellipses close to circles, on rows where a column's nearest point in floats is
    // not its nearest in exact arithmetic (columns 1067 and 1122 of these two).
    const struct {
        double a, b;
        float y;
    } near_circles[] = {{612.47419861013645, 608.83178949132059, -11.0f},
                        {1583.677035970265, 1578.7266651851633, -103.0f}};
    for (const auto& c : near_circles)
        add("ellipse near a circle", c.y, 1000, static_cast<int64_t>(1000 + c.a), [&](int k) {
            const double t = k * pi / 200 - pi / 2;
            return std::pair{std::cos(t) * c.a + 1000, std::sin(t) * c.b};
        });
    for (double r : {37.0, 200.0, 1234.5})  // all about r from (500, 300): ties decided by rounding
        add("near circle", 300.0f, 0, 1000, [&, r](int k) {
            const double t = (k + 0.5 * unit()) * pi / 200;
            return std::pair{500 - std::cos(t) * r, 300 - std::sin(t) * r};
        });
    add("near circle, random angles", 300.0f, 0, 1000, [&](int) {
        const double t = unit() * pi / 2;
        return std::pair{500 + std::cos(t) * 321.0, 300 - std::sin(t) * 321.0};
    });
    add("columns packed closer than a column", 50.0f, 400, 700, [&](int k) {
        return std::pair{500 + k * 0.004 + 0.001 * unit(), 300 - 2.5 * k};
    });
    add("points sharing columns", 123.0f, 0, 600, [&](int) {
        return std::pair{std::floor(unit() * 12) * 40 + 80, unit() * 400};
    });
    add("scattered", 77.5f, 0, 900, [&](int) { return std::pair{unit() * 900, unit() * 600}; });
    add("accepted extremes", 540.0f, 0, 1920, [&](int k) {
        const double t = k * pi / 200 - pi / 2;
        return std::pair{std::cos(t) * 1073741824.0 + 960, std::sin(t) * 300 + 540};
    });
    for (const auto& [set, widest] : {std::pair{vector_set::widest, "widest"}, std::pair{vector_set::avx2, "avx2"},
                                      std::pair{vector_set::baseline, "baseline"}})
        for (const point_set& s : sets) {
            SCOPED_TRACE(testing::Message() << s.name << ", row " << s.y << ", " << widest << " vectors");
            std::vector<float> best;
            nearest_squared_distances(s.px.data(), s.py.data(), s.y, s.xa, s.xb, best, set);
            ASSERT_GE(best.size(), static_cast<std::size_t>(s.xb));
            int64_t differing = 0;
            for (int64_t x = s.xa; x < s.xb; ++x) {
                float expected = std::numeric_limits<float>::infinity();
                for (int k = 0; k < 100; ++k) {
                    const float dx = static_cast<float>(x) - s.px[k], dy = s.y - s.py[k];
                    expected = std::min(expected, dx * dx + dy * dy);
                }
                differing += best[static_cast<std::size_t>(x)] != expected;
            }
            EXPECT_EQ(differing, 0);
        }
}

TEST(BlendMask, SecondGuards) {
    znQVS_LUT_MASK mask{};
    double max = 1.0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(build_blend_mask(mask, 720, 540, 0, max), lut_result::rejected_input);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "u64MaskVirAddr[0] should not be NULL, which got:0\n");

    mask_fixture f(720, 540);
    f.mask.stMaskDefine[0].enMaskShape = static_cast<znQVS_MASK_SHAPE>(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(build_blend_mask(f.mask, f.width, f.height, 0, max), lut_result::rejected_input);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
