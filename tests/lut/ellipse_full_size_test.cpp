// The benchmark's ellipse (half axes 1920 x 1080 in a 3840 x 2160 picture) equals the direct
// evaluation of its formulas, pixel for pixel.
#include "blend_mask.h"
#include "ellipse_reference.h"

#include <gtest/gtest.h>

TEST(BlendMaskFullSize, EllipseOfTheBenchmarkEqualsDirectEvaluation) {
    const int width = 3840, height = 2160;
    std::vector<uint16_t> mask_buffer(static_cast<std::size_t>(width) * height, 1);
    znQVS_LUT_MASK mask{};
    mask.stMaskDefine[0] = {QVS_MASK_SHAPE_ELLIPSE, 0, 0, 1920, 1080};
    mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(mask_buffer.data());
    double max = 1.0;
    ASSERT_EQ(qvs::lut::build_blend_mask(mask, width, height, 0, max), qvs::lut::lut_result::ok);
    std::vector<uint16_t> expected(mask_buffer.size());
    EXPECT_EQ(max, reference_ellipse(expected, width, height, mask.stMaskDefine[0], 1.0));
    EXPECT_TRUE(mask_buffer == expected);
}
