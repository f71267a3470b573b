// Every input check of the table generation: its exact line, its code and its accepted bounds.
#include "lut_checks.h"
#include "mesh_cal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qvs::lut;

// Calibration whose sensor count and sizes come from the two vectors; loading and mesh projection
// report success without doing anything, so only the size checks are exercised through it.
struct fake_rig : mesh_cal {
    std::vector<int> widths, heights;
    qvs::model_code load(uint64_t) override { return qvs::model_code::ok; }
    // The sensor count is the widths' length, so heights must be kept at least as long.
    std::size_t size() override { return widths.size(); }
    // An id past the vectors reads as -1.
    int cam_width(std::size_t id) override { return id < widths.size() ? widths[id] : -1; }
    int cam_height(std::size_t id) override { return id < heights.size() ? heights[id] : -1; }
    qvs::model_code project_mesh(const cube_mesh&, std::size_t, bool, const mesh_adjust&, mesh_pixels&) override {
        return qvs::model_code::ok;
    }
};

// A request that passes every check: four 3840 x 2160 sensors, type QVSP, a non-null file address,
// stitch distance 30 within [0.5, 10000], high accuracy, and rectangles with half axes 1920 x 1080
// at zero offset. Each case changes a few fields of a fresh one.
struct request {
    znQVS_LUT_INPUT input{};
    znQVS_LUT_MASK mask{};
    fake_rig rig;
    // Gives the file-input address a non-zero value so its null check passes.
    char text[16] = "x";
    // Gives every mask address a non-zero value so the null-address checks pass.
    uint16_t scratch[4] = {};

    request() {
        // Four sensors, so entry 4 of the mask and adjustment arrays lies past the sensor count
        // and several cases use it to show it is never read.
        rig.widths.assign(4, 3840);
        rig.heights.assign(4, 2160);
        input.enType = QVS_TYPE_QVSP;
        input.u64FileInputVirAddr = reinterpret_cast<uintptr_t>(text);
        input.pstMask = &mask;
        input.fStitchDistance = 30.0f;
        input.enLutAccuracy = QVS_LUT_ACCURACY_HIGH;
        // Set explicitly so both flag checks see an accepted value.
        mask.bSameMask = ZN_FALSE;
        mask.bInputYuvMask = ZN_FALSE;
        // Every entry gets a valid shape because, with the same-mask flag off, each sensor's
        // definition is checked.
        for (auto& d : mask.stMaskDefine) {
            d.enMaskShape = QVS_MASK_SHAPE_RECT;
            d.u32HalfMajorAxis = 1920;
            d.u32HalfMinorAxis = 1080;
        }
        // Every address, including those past the sensor count, starts non-zero.
        for (auto& a : mask.u64MaskVirAddr) a = reinterpret_cast<uintptr_t>(scratch);
    }

    // Both groups in the order the export runs them.
    lut_result check() {
        // If the first group fails the second never runs, so at most one line is printed.
        const lut_result first = validate_lut_request(input);
        if (failed(first)) return first;
        return validate_lut_input(rig, mask, input);
    }
};

// One case: a name for the trace, the change made to a fresh request, and the exact text expected
// on stdout.
struct check_case {
    const char* name;
    std::function<void(request&)> change;
    std::string line;  // empty: accepted
};

// Two raw bytes the type message prints after its first entry; kept as bytes because the output is
// compared byte for byte.
const std::string full_width_comma = "\xA3\xAC";

// Each case changes the good request; accepted bounds appear next to the first value past them.
std::vector<check_case> check_cases() {
    return {
        {"good request", [](request&) {}, ""},
        {"accuracy 2", [](request& r) { r.input.enLutAccuracy = static_cast<znQVS_LUT_ACCURACY>(2); },
         "enLutAccuracy must be 0:QVS_LUT_ACCURACY_HIGH or 1:QVS_LUT_ACCURACY_LOW, got: 2\n"},
        {"accuracy -1", [](request& r) { r.input.enLutAccuracy = static_cast<znQVS_LUT_ACCURACY>(-1); },
         "enLutAccuracy must be 0:QVS_LUT_ACCURACY_HIGH or 1:QVS_LUT_ACCURACY_LOW, got: -1\n"},
        {"accuracy low", [](request& r) { r.input.enLutAccuracy = QVS_LUT_ACCURACY_LOW; }, ""},
        {"distance 0.5", [](request& r) { r.input.fStitchDistance = 0.5f; }, ""},
        {"distance 10000", [](request& r) { r.input.fStitchDistance = 10000.0f; }, ""},
        {"distance 0.49", [](request& r) { r.input.fStitchDistance = 0.49f; },
         "fStitchDistance must be [0.5,10000], got: 0.49\n"},
        {"distance 10000.5", [](request& r) { r.input.fStitchDistance = 10000.5f; },
         "fStitchDistance must be [0.5,10000], got: 10000.5\n"},
        {"distance NaN", [](request& r) { r.input.fStitchDistance = std::nanf(""); },
         "fStitchDistance must be [0.5,10000], got: nan\n"},
        {"type 3", [](request& r) { r.input.enType = static_cast<znQVS_TYPE>(3); },
         "enType must be 0:QVS_TYPE_QVSP" + full_width_comma + "  1:QVS_TYPE_PTGUI,  2:QVS_TYPE_HUGIN, got: 3\n"},
        {"type Hugin", [](request& r) { r.input.enType = QVS_TYPE_HUGIN; }, ""},
        {"no text", [](request& r) { r.input.u64FileInputVirAddr = 0; }, "u64FileInputVirAddr should not be NULL \n"},
        {"no mask record", [](request& r) { r.input.pstMask = nullptr; }, "pstMask should not be NULL \n"},
        // Heights are compared first, so a pair that differs in both reports the height.
        {"heights and widths differ",
         [](request& r) {
             // Sensor 2 differs in both; the printed line names the heights.
             r.rig.heights[2] = 1080;
             r.rig.widths[2] = 1920;
         },
         "all the camera height size must be same, got: 2160!=1080\n"},
        {"widths differ", [](request& r) { r.rig.widths[3] = 1920; },
         "all the camera width size must be same, got: 3840!=1920\n"},
        {"height 539", [](request& r) { r.rig.heights.assign(4, 539); }, "height size must be [540,8192], got: 539\n"},
        {"height 540", [](request& r) { r.rig.heights.assign(4, 540); }, ""},
        {"height 8193", [](request& r) { r.rig.heights.assign(4, 8193); },
         "height size must be [540,8192], got: 8193\n"},
        {"width 719", [](request& r) { r.rig.widths.assign(4, 719); }, "width size must be [720,8192], got: 719\n"},
        {"width 8192", [](request& r) { r.rig.widths.assign(4, 8192); }, ""},
        {"user mask missing",
         [](request& r) {
             // With user masks each sensor's address is read, so a null third address is reported
             // with its index.
             r.mask.bInputYuvMask = ZN_TRUE;
             r.mask.u64MaskVirAddr[2] = 0;
         },
         "input.u64MaskVirAddr[2] should not be NULL, which got:0\n"},
        {"user masks ignore shapes",
         [](request& r) {
             // With user masks the shape definitions are not checked, so an unknown shape passes.
             r.mask.bInputYuvMask = ZN_TRUE;
             r.mask.stMaskDefine[0].enMaskShape = static_cast<znQVS_MASK_SHAPE>(7);
         },
         ""},
        {"user masks past the sensor count unread",
         [](request& r) {
             // Entry 4 is past the four sensors and is not checked.
             r.mask.bInputYuvMask = ZN_TRUE;
             r.mask.u64MaskVirAddr[4] = 0;
         },
         ""},
        {"generated mask buffer missing", [](request& r) { r.mask.u64MaskVirAddr[0] = 0; },
         "u64MaskVirAddr[0] should not be NULL, which got:0\n"},
        {"shape 2", [](request& r) { r.mask.stMaskDefine[1].enMaskShape = static_cast<znQVS_MASK_SHAPE>(2); },
         "pstMask->stMaskDefine[1].enMaskShape should be \t0:QVS_MASK_SHAPE_RECT or 1:QVS_MASK_SHAPE_ELLIPSE, "
         "which got:2\n"},
        {"shape -1", [](request& r) { r.mask.stMaskDefine[3].enMaskShape = static_cast<znQVS_MASK_SHAPE>(-1); },
         "pstMask->stMaskDefine[3].enMaskShape should be \t0:QVS_MASK_SHAPE_RECT or 1:QVS_MASK_SHAPE_ELLIPSE, "
         "which got:-1\n"},
        {"same mask checks only shape 0",
         [](request& r) {
             // With the same-mask flag on only entry 0's shape is checked, so a bad entry 1
             // passes.
             r.mask.bSameMask = ZN_TRUE;
             r.mask.stMaskDefine[1].enMaskShape = static_cast<znQVS_MASK_SHAPE>(2);
         },
         ""},
        {"major axis 2^30", [](request& r) { r.mask.stMaskDefine[0].u32HalfMajorAxis = 1073741824u; }, ""},
        {"major axis 2^30+1", [](request& r) { r.mask.stMaskDefine[0].u32HalfMajorAxis = 1073741825u; },
         "pstMask->stMaskDefine[0].u32HalfMajorAxis should be [0, 1073741824] , which got:1073741825\n"},
        {"minor axis 4294967295", [](request& r) { r.mask.stMaskDefine[2].u32HalfMinorAxis = 4294967295u; },
         "pstMask->stMaskDefine[2].u32HalfMinorAxis should be [0, 1073741824] , which got:4294967295\n"},
        {"offset H -2^30", [](request& r) { r.mask.stMaskDefine[0].s32OffsetH = -1073741824; }, ""},
        {"offset H -2^30-1", [](request& r) { r.mask.stMaskDefine[0].s32OffsetH = -1073741825; },
         "pstMask->stMaskDefine[0].s32OffsetH should be [-1073741824, 1073741824] , which got:-1073741825\n"},
        {"offset V 2^30+1", [](request& r) { r.mask.stMaskDefine[1].s32OffsetV = 1073741825; },
         "pstMask->stMaskDefine[1].s32OffsetV should be [-1073741824,1073741824] , which got:1073741825\n"},
        {"yuv flag 2", [](request& r) { r.mask.bInputYuvMask = 2; },
         "pstMask->bInputYuvMask should be ZN_TRUE or ZN_FALSE , which got:2\n"},
        {"fine tuning flag 2", [](request& r) { r.input.stFineTuningCfg.bFineTuningEn = 2; },
         "stLutInput.stFineTuningCfg.bFineTuningEn should be ZN_TRUE or ZN_FALSE , which got:2\n"},
        {"same mask flag 2", [](request& r) { r.mask.bSameMask = 2; },
         "stLutInput.pstMask->bSameMask should be ZN_TRUE or ZN_FALSE , which got:2\n"},
        {"adjust flag 2 with tuning off", [](request& r) { r.input.stFineTuningCfg.stAdjust[1].bAdjustEn = 2; },
         "stLutInput.stFineTuningCfg.stAdjust[1].bAdjustEn should be ZN_TRUE or ZN_FALSE , which got:2\n"},
        {"ranges unchecked with tuning off",
         [](request& r) {
             // The fine-tuning flag stays off, so out-of-range values are accepted even with this
             // sensor's adjustment enabled.
             auto& a = r.input.stFineTuningCfg.stAdjust[0];
             a.bAdjustEn = ZN_TRUE;
             a.s32Yaw = 99999;
             a.s32OffsetX = 99999999;
         },
         ""},
        {"ranges unchecked with the sensor's adjustment off",
         [](request& r) {
             // Tuning is on but sensor 0's adjustment is not enabled, so its roll is not checked.
             r.input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
             r.input.stFineTuningCfg.stAdjust[0].s32Roll = 99999;
         },
         ""},
        {"adjustments past the sensor count unread",
         [](request& r) { r.input.stFineTuningCfg.stAdjust[4].bAdjustEn = 2; }, ""},
    };
}

// Each case starts from a fresh good request, applies its change, captures stdout around both
// check groups, and compares the exact text and the result code.
TEST(LutInputChecks, EachCheckPrintsItsLineAndRejectsTheInput) {
    for (const check_case& c : check_cases()) {
        SCOPED_TRACE(c.name);
        request r;
        c.change(r);
        // Copies made before the checks run, for the byte comparison below.
        const znQVS_LUT_INPUT before_input = r.input;
        const znQVS_LUT_MASK before_mask = r.mask;
        testing::internal::CaptureStdout();
        const lut_result code = r.check();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.line);
        // An empty expected line means the request is accepted; any printed line means
        // rejected_input.
        EXPECT_EQ(code, c.line.empty() ? lut_result::ok : lut_result::rejected_input);
        // The checks only read the records.
        EXPECT_EQ(std::memcmp(&before_input, &r.input, sizeof r.input), 0);
        // Only the two records are compared; the buffers they point at are not.
        EXPECT_EQ(std::memcmp(&before_mask, &r.mask, sizeof r.mask), 0);
    }
}

// Two faults at once: the line of the one checked first, in the order the checks run.
TEST(LutInputChecks, FirstFailingCheckIsTheOneReported) {
    // Used by two cases: a bad shape in entry 1.
    const std::string shape_1 = "pstMask->stMaskDefine[1].enMaskShape should be \t0:QVS_MASK_SHAPE_RECT or "
                                "1:QVS_MASK_SHAPE_ELLIPSE, which got:2\n";
    // Turns fine tuning and every sensor's adjustment on so the range checks run for each sensor.
    const auto tuned = [](request& r) {
        r.input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
        for (auto& a : r.input.stFineTuningCfg.stAdjust) a.bAdjustEn = ZN_TRUE;
    };
    // Each case has two faults, and the expected line belongs to the one checked first.
    const std::vector<check_case> cases = {
        {"accuracy before distance",
         [](request& r) {
             r.input.enLutAccuracy = static_cast<znQVS_LUT_ACCURACY>(2);
             r.input.fStitchDistance = 0.49f;
         },
         "enLutAccuracy must be 0:QVS_LUT_ACCURACY_HIGH or 1:QVS_LUT_ACCURACY_LOW, got: 2\n"},
        {"distance before type",
         [](request& r) {
             r.input.fStitchDistance = 20000.0f;
             r.input.enType = static_cast<znQVS_TYPE>(3);
         },
         "fStitchDistance must be [0.5,10000], got: 20000\n"},
        {"type before text",
         [](request& r) {
             r.input.enType = static_cast<znQVS_TYPE>(-2);
             r.input.u64FileInputVirAddr = 0;
         },
         "enType must be 0:QVS_TYPE_QVSP" + full_width_comma + "  1:QVS_TYPE_PTGUI,  2:QVS_TYPE_HUGIN, got: -2\n"},
        {"first pair first",
         [](request& r) {
             // Width at sensor 1 is reported before height at sensor 3, so sensors are compared
             // one at a time, height and width for each.
             r.rig.widths[1] = 1920;
             r.rig.heights[3] = 1080;
         },
         "all the camera width size must be same, got: 3840!=1920\n"},
        {"height before width",
         [](request& r) {
             // Both sizes are out of range and the height is reported.
             r.rig.heights.assign(4, 8193);
             r.rig.widths.assign(4, 719);
         },
         "height size must be [540,8192], got: 8193\n"},
        {"width before masks",
         [](request& r) {
             // A width out of range is reported before a bad user-mask flag.
             r.rig.widths.assign(4, 8193);
             r.mask.bInputYuvMask = 2;
         },
         "width size must be [720,8192], got: 8193\n"},
        {"shape before axes",
         [](request& r) {
             // Within one entry the shape is checked before the axes.
             r.mask.stMaskDefine[1].enMaskShape = static_cast<znQVS_MASK_SHAPE>(2);
             r.mask.stMaskDefine[1].u32HalfMajorAxis = 1073741825u;
         },
         shape_1},
        {"earlier mask first",
         [](request& r) {
             // Entry 0's offset is reported over entry 1's shape, so entries are checked in order,
             // each in full.
             r.mask.stMaskDefine[0].s32OffsetV = -1073741825;
             r.mask.stMaskDefine[1].enMaskShape = static_cast<znQVS_MASK_SHAPE>(2);
         },
         "pstMask->stMaskDefine[0].s32OffsetV should be [-1073741824,1073741824] , which got:-1073741825\n"},
        {"minor axis before offsets",
         [](request& r) {
             // Within entry 0 the minor axis is checked before the horizontal offset.
             r.mask.stMaskDefine[0].u32HalfMinorAxis = 1073741825u;
             r.mask.stMaskDefine[0].s32OffsetH = 1073741825;
         },
         "pstMask->stMaskDefine[0].u32HalfMinorAxis should be [0, 1073741824] , which got:1073741825\n"},
        {"buffer before shapes",
         [](request& r) {
             // The null buffer is reported before any shape.
             r.mask.u64MaskVirAddr[0] = 0;
             r.mask.stMaskDefine[0].enMaskShape = static_cast<znQVS_MASK_SHAPE>(2);
         },
         "u64MaskVirAddr[0] should not be NULL, which got:0\n"},
        {"masks before the fine-tuning flag",
         [](request& r) {
             // The flag is printed as a signed value, here -1.
             r.mask.bInputYuvMask = -1;
             r.input.stFineTuningCfg.bFineTuningEn = 2;
         },
         "pstMask->bInputYuvMask should be ZN_TRUE or ZN_FALSE , which got:-1\n"},
        {"fine-tuning flag before the same-mask flag",
         [](request& r) {
             // The fine-tuning flag is checked before the same-mask flag.
             r.input.stFineTuningCfg.bFineTuningEn = 2;
             r.mask.bSameMask = 2;
         },
         "stLutInput.stFineTuningCfg.bFineTuningEn should be ZN_TRUE or ZN_FALSE , which got:2\n"},
        // A same-mask flag that is not 1 checks every sensor's shape, before the flag itself.
        {"same-mask flag 2 checks all shapes first",
         [](request& r) {
             // Since 2 is not ZN_TRUE, every sensor's shape is checked, and shape 1 fails before
             // the flag itself is checked.
             r.mask.bSameMask = 2;
             r.mask.stMaskDefine[1].enMaskShape = static_cast<znQVS_MASK_SHAPE>(2);
         },
         shape_1},
        {"same-mask flag before the adjustments",
         [](request& r) {
             // The same-mask flag is checked before any adjustment flag.
             r.mask.bSameMask = 2;
             r.input.stFineTuningCfg.stAdjust[0].bAdjustEn = 2;
         },
         "stLutInput.pstMask->bSameMask should be ZN_TRUE or ZN_FALSE , which got:2\n"},
        {"offset x before y",
         [&](request& r) {
             tuned(r);
             // The range is in hundredths of a pixel, ±1920 × 100 = ±192000, and the message
             // prints the value divided by 100: -200000 shows as -2000.
             r.input.stFineTuningCfg.stAdjust[1].s32OffsetX = -200000;
             r.input.stFineTuningCfg.stAdjust[1].s32OffsetY = 200000;
         },
         "stAdjust[1].s32OffsetX should be [-width/2(1920),width/2(1920)] , which got:-2000\n"},
        {"offset y before yaw",
         [&](request& r) {
             tuned(r);
             // The vertical offset is checked before yaw.
             r.input.stFineTuningCfg.stAdjust[1].s32OffsetY = 200000;
             r.input.stFineTuningCfg.stAdjust[1].s32Yaw = 20000;
         },
         "stAdjust[1].s32OffsetY should be [-height/2(1080),height / 2(1080)] , which got:2000\n"},
        {"yaw before pitch before roll",
         [&](request& r) {
             tuned(r);
             // Angles share the range ±18000 and are checked yaw, pitch, roll.
             r.input.stFineTuningCfg.stAdjust[0].s32Yaw = -20000;
             r.input.stFineTuningCfg.stAdjust[0].s32Pitch = 20000;
             r.input.stFineTuningCfg.stAdjust[0].s32Roll = 20000;
         },
         "stAdjust[0].s32Yaw should be [-18000,18000] , which got:-20000\n"},
        {"pitch before roll",
         [&](request& r) {
             tuned(r);
             // With yaw in range, pitch is reported before roll.
             r.input.stFineTuningCfg.stAdjust[0].s32Pitch = 20000;
             r.input.stFineTuningCfg.stAdjust[0].s32Roll = 20000;
         },
         "stAdjust[0].s32Pitch should be [-18000,18000] , which got:20000\n"},
        {"sensor by sensor",
         [&](request& r) {
             tuned(r);
             // Sensor 0's roll is reported before sensor 1's flag, so each sensor's adjustment is
             // checked in full before the next sensor's.
             r.input.stFineTuningCfg.stAdjust[0].s32Roll = 20000;
             r.input.stFineTuningCfg.stAdjust[1].bAdjustEn = 2;
         },
         "stAdjust[0].s32Roll should be [-18000,18000] , which got:20000\n"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        request r;
        c.change(r);
        testing::internal::CaptureStdout();
        const lut_result code = r.check();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(code, lut_result::rejected_input);
    }
}

// One limit of one adjustment field on sensor 2, with the expected printed line.
struct range_case {
    int field;  // 0 x, 1 y, 2 yaw, 3 pitch, 4 roll
    int32_t value;
    std::string line;
};

// Offsets are limited to half the sensor size in hundredths and printed divided by 100 with
// truncation toward zero: 192001 prints 1920 and -192099 prints -1920, both rejected.
TEST(LutInputChecks, AdjustmentRangesOfA3840x2160Rig) {
    const std::vector<range_case> cases = {
        {0, 192000, ""},
        {0, -192000, ""},
        {0, 192001, "stAdjust[2].s32OffsetX should be [-width/2(1920),width/2(1920)] , which got:1920\n"},
        {0, -192099, "stAdjust[2].s32OffsetX should be [-width/2(1920),width/2(1920)] , which got:-1920\n"},
        {1, 108000, ""},
        {1, -108001, "stAdjust[2].s32OffsetY should be [-height/2(1080),height / 2(1080)] , which got:-1080\n"},
        {2, 18000, ""},
        {2, 18001, "stAdjust[2].s32Yaw should be [-18000,18000] , which got:18001\n"},
        {3, -18000, ""},
        {3, -18001, "stAdjust[2].s32Pitch should be [-18000,18000] , which got:-18001\n"},
        {4, 18001, "stAdjust[2].s32Roll should be [-18000,18000] , which got:18001\n"},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.line);
        request r;
        // Tuning and sensor 2's adjustment are both on, so its ranges are checked.
        r.input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
        auto& a = r.input.stFineTuningCfg.stAdjust[2];
        a.bAdjustEn = ZN_TRUE;
        // Ordered to match the field codes of range_case.
        int32_t* fields[] = {&a.s32OffsetX, &a.s32OffsetY, &a.s32Yaw, &a.s32Pitch, &a.s32Roll};
        *fields[c.field] = c.value;
        testing::internal::CaptureStdout();
        const lut_result code = r.check();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // An empty line means accepted, any line means rejected_input.
        EXPECT_EQ(code, c.line.empty() ? lut_result::ok : lut_result::rejected_input);
    }
}

}  // namespace
