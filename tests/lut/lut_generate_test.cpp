// The export end to end: tables of synthetic rigs checked against values worked independently.
#include "lut_result.h"
#include "lut_test_rig.h"
#include "model_unprojection.h"
#include "qvs_lut.h"
#include "tarvel_cal_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace lut_test;
using qvs::lut::exported_code;
using qvs::lut::lut_result;

const double pi = std::acos(-1.0);

// One call's inputs and outputs, owned as the caller owns them.
struct lut_call {
    std::vector<char> text;
    znQVS_LUT_MASK mask{};
    znQVS_LUT_INPUT input{};
    std::vector<uint16_t> mask_buffer;
    std::array<std::vector<uint64_t>, QVS_LUT_MAX_CAMERAS> tables;
    std::array<uint64_t, QVS_LUT_MAX_CAMERAS> outputs{};
    std::string printed;

    lut_call(const std::string& calibration, int width, int height, znQVS_TYPE type = QVS_TYPE_QVSP)
        : text(text_buffer(calibration)), mask_buffer(static_cast<std::size_t>(width) * height, 0xFFFF) {
        input.enType = type;
        input.u64FileInputVirAddr = reinterpret_cast<uintptr_t>(text.data());
        input.pstMask = &mask;
        input.fStitchDistance = 30.0f;
        input.enLutAccuracy = QVS_LUT_ACCURACY_HIGH;
        for (auto& d : mask.stMaskDefine)
            d = {QVS_MASK_SHAPE_RECT, 0, 0, static_cast<uint32_t>(width / 2), static_cast<uint32_t>(height / 2)};
        mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(mask_buffer.data());
        for (std::size_t i = 0; i < tables.size(); ++i) {
            tables[i].assign(QVS_LUT_WORDS, 0xABABABABABABABABull);  // anything left unwritten shows
            outputs[i] = reinterpret_cast<uintptr_t>(tables[i].data());
        }
    }

    int run() {
        testing::internal::CaptureStdout();
        const int code = ZN_QVS_LutGenerate(input, outputs.data());
        printed = testing::internal::GetCapturedStdout();
        return code;
    }

    bool untouched(std::size_t i) const {
        return std::all_of(tables[i].begin(), tables[i].end(), [](uint64_t w) { return w == 0xABABABABABABABABull; });
    }
};

// Weight of the default rectangle mask (half axes half the picture) at a pixel, scaled as the table scales it.
uint32_t full_rect_weight(int64_t x, int64_t y, int width, int height) {
    const int64_t m = 1 + std::min(std::min(x, width - 1 - x), std::min(y, height - 1 - y));
    const int64_t max = 1 + std::min((width - 1) / 2, (height - 1) / 2);
    return static_cast<uint32_t>(static_cast<double>(m) * 1023 / static_cast<double>(max) + 0.5);
}

TEST(LutGenerate, PinholeFaceZeroHoldsTheLinearMapping) {
    lut_call call(pinhole_text(four_sensor_rig()), 3840, 2160);
    ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;
    EXPECT_EQ(call.printed, "");
    const pinhole cam;
    for (int r = 0; r < 256; ++r) {
        const double gr = (r - 128) / 126.0;
        for (int c = 0; c < 256; ++c) {
            const double gc = (c - 128) / 126.0;
            const double x = cam.cx + cam.f * gc, y = cam.cy + cam.f * gr;
            const uint64_t w = face_word(call.tables[0], 0, r, c);
            ASSERT_EQ(static_cast<int64_t>(w) >> 37, fixed(x)) << r << "," << c;
            ASSERT_EQ(static_cast<int64_t>(w << 27) >> 37, fixed(y)) << r << "," << c;
            ASSERT_EQ(word_weight(w), full_rect_weight(static_cast<int64_t>(x), static_cast<int64_t>(y), 3840, 2160));
        }
    }
    // The default rectangle's largest weight lands at the picture centre.
    EXPECT_EQ(word_weight(face_word(call.tables[0], 0, 128, 128)), 1023u);
    // The camera a quarter turn on sees the same picture on face 2, whose columns run the other way.
    for (int r = 0; r < 256; r += 5)
        for (int c = 1; c < 256; c += 7) {
            const uint64_t w1 = face_word(call.tables[1], 2, r, c), w0 = face_word(call.tables[0], 0, r, 256 - c);
            ASSERT_NEAR(word_x(w1), word_x(w0), 1.0 / 8192);
            ASSERT_NEAR(word_y(w1), word_y(w0), 1.0 / 8192);
            ASSERT_EQ(word_weight(w1), word_weight(w0));
        }
    // Columns 768..1023 are zero words in every row of every table; table 4 does not exist.
    for (int i = 0; i < 4; ++i)
        for (int row = 0; row < 512; ++row)
            for (int col = 768; col < 1024; ++col) {
                const std::size_t at = static_cast<std::size_t>(row / 4) * 4096 +
                                       static_cast<std::size_t>(col / 8) * 32 + static_cast<std::size_t>(row % 4) * 8 +
                                       static_cast<std::size_t>(col % 8);
                ASSERT_EQ(call.tables[i][at], 0u);
            }
    EXPECT_TRUE(call.untouched(4));
    // A face behind the camera carries no weight.
    EXPECT_EQ(word_weight(face_word(call.tables[0], 1, 128, 128)), 0u);
}

TEST(LutGenerate, DistortedFisheyeTableUnprojectsToTheCubeDirections) {
    // A distorted equidistant fisheye at the rig's origin: every sample it sees must send the
    // model's unprojection of its stored pixel back along the sample's own direction.
    pinhole cam;
    cam.yaw = 0.4;
    cam.lin = 0;
    cam.f = 1100;
    cam.rho0 = 0.02;
    cam.rho1 = -0.004;
    const std::string text = pinhole_text({cam});
    lut_call call(text, 3840, 2160);
    ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;

    std::istringstream in(text);
    std::vector<qvs::camera_model> models;
    std::vector<qvs::camera_info> infos;
    ASSERT_EQ(qvs::read_cal_text(in, models, infos), qvs::model_code::ok);
    std::size_t seen = 0;
    qvs::world_points ray_of_pixel;
    for (int f = 0; f < 6; ++f)
        for (int r = 0; r < 256; r += 4) {
            const double gr = (r - 128) / 126.0;
            for (int c = 0; c < 256; c += 4) {
                const uint64_t w = face_word(call.tables[0], f, r, c);
                if (word_weight(w) == 0) continue;
                const double gc = (c - 128) / 126.0;
                const Eigen::Vector3d faces[6] = {{1, gc, gr},  {-1, gc, gr}, {gc, 1, gr},
                                                  {gc, -1, gr}, {gc, gr, 1},  {gc, gr, -1}};
                qvs::image_points pixel(1, 2);
                pixel << word_x(w), word_y(w);
                qvs::model_unproject(ray_of_pixel, pixel, models[0]);
                const Eigen::Vector3d ray = ray_of_pixel.row(0).transpose();
                // 1/8192 pixel of storage is about 1e-7 radian at this focal length.
                ASSERT_LT(ray.normalized().cross(faces[f].normalized()).norm(), 3e-7) << f << "," << r << "," << c;
                ++seen;
            }
        }
    EXPECT_GT(seen, 2000u);
}

TEST(LutGenerate, LowAccuracySpacing) {
    lut_call call(pinhole_text({pinhole{}}), 3840, 2160);
    call.input.enLutAccuracy = QVS_LUT_ACCURACY_LOW;
    ASSERT_EQ(call.run(), exported_code(lut_result::ok));
    // Sample 192 is the face edge: g = 1, and sample 0 reaches g = -2.
    EXPECT_EQ(static_cast<int64_t>(face_word(call.tables[0], 0, 128, 192)) >> 37, fixed(1919.5 + 1000.0));
    EXPECT_EQ(static_cast<int64_t>(face_word(call.tables[0], 0, 128, 0)) >> 37, fixed(1919.5 - 2000.0));
}

TEST(LutGenerate, StitchingDistanceMovesAnOffCentreCamera) {
    // A camera 100 mm ahead of the rig's origin sees the sphere of 2.5 m from 2400 mm away.
    pinhole cam;
    cam.centre[0] = 100;
    lut_call call(pinhole_text({cam}), 3840, 2160);
    call.input.fStitchDistance = 2.5f;
    ASSERT_EQ(call.run(), exported_code(lut_result::ok));
    for (auto [r, c] : {std::pair{128, 200}, {40, 30}, {250, 250}}) {
        const double gr = (r - 128) / 126.0, gc = (c - 128) / 126.0;
        const double n = std::sqrt(1 + gc * gc + gr * gr);
        const double px = 2500 / n, py = 2500 * gc / n, pz = 2500 * gr / n;
        const uint64_t w = face_word(call.tables[0], 0, r, c);
        EXPECT_NEAR(word_x(w), 1919.5 + 1000 * py / (px - 100), 1.0 / 8192);
        EXPECT_NEAR(word_y(w), 1079.5 + 1000 * pz / (px - 100), 1.0 / 8192);
    }
}

TEST(LutGenerate, FineTuningTurnsTheCameraAboutItsVerticalAxis) {
    lut_call call(pinhole_text({pinhole{}, pinhole{pi / 2}}), 3840, 2160);
    auto& ft = call.input.stFineTuningCfg;
    ft.bFineTuningEn = ZN_TRUE;
    ft.stAdjust[0] = {ZN_TRUE, 250, 0, 0, 1250, -300};  // yaw 2.5 degrees, offsets (12.5, -3) pixels
    ft.stAdjust[1] = {ZN_TRUE, 0, 0, 0, 0, 0};
    ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;
    // The model turns by -2.5 degrees about its vertical picture direction (+z): a direction d
    // is seen as the unturned camera sees R^T d.
    const double a = -2.5 * pi / 180;
    for (auto [r, c] : {std::pair{128, 128}, {10, 240}, {200, 20}}) {
        const double gr = (r - 128) / 126.0, gc = (c - 128) / 126.0;
        const double dx = std::cos(a) * 1 + std::sin(a) * gc, dy = -std::sin(a) * 1 + std::cos(a) * gc, dz = gr;
        const uint64_t w = face_word(call.tables[0], 0, r, c);
        EXPECT_NEAR(word_x(w), 1919.5 + 1000 * dy / dx + 12.5, 2.0 / 8192);
        EXPECT_NEAR(word_y(w), 1079.5 + 1000 * dz / dx - 3.0, 2.0 / 8192);
    }
    // Zero corrections with the adjustment on: the plain table.
    lut_call plain(pinhole_text({pinhole{}, pinhole{pi / 2}}), 3840, 2160);
    ASSERT_EQ(plain.run(), exported_code(lut_result::ok));
    for (int r = 0; r < 256; r += 3)
        for (int c = 0; c < 256; c += 3) {
            const uint64_t w = face_word(call.tables[1], 2, r, c), p = face_word(plain.tables[1], 2, r, c);
            ASSERT_NEAR(word_x(w), word_x(p), 1.0 / 8192);
            ASSERT_NEAR(word_y(w), word_y(p), 1.0 / 8192);
        }
}

TEST(LutGenerate, BypassedSensorKeepsItsBuffer) {
    lut_call call(pinhole_text({pinhole{}, pinhole{pi / 2}, pinhole{pi}}), 3840, 2160);
    auto& ft = call.input.stFineTuningCfg;
    ft.bFineTuningEn = ZN_TRUE;
    ft.stAdjust[0].bAdjustEn = ZN_TRUE;
    ft.stAdjust[2].bAdjustEn = ZN_TRUE;
    ASSERT_EQ(call.run(), exported_code(lut_result::ok));
    EXPECT_EQ(call.printed, "Bypass lut generation and fine tuning for camera: 1\n");
    EXPECT_FALSE(call.untouched(0));
    EXPECT_TRUE(call.untouched(1));
    EXPECT_FALSE(call.untouched(2));
}

TEST(LutGenerate, SharedMaskIsBuiltEvenWhenSensorZeroIsBypassed) {
    const std::string text = pinhole_text({pinhole{}, pinhole{}});
    lut_call reference(text, 3840, 2160);
    reference.mask.bSameMask = ZN_TRUE;
    ASSERT_EQ(reference.run(), exported_code(lut_result::ok));

    lut_call call(text, 3840, 2160);  // the mask buffer starts as all 0xFFFF
    call.mask.bSameMask = ZN_TRUE;
    call.input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    call.input.stFineTuningCfg.stAdjust[1].bAdjustEn = ZN_TRUE;
    ASSERT_EQ(call.run(), exported_code(lut_result::ok));
    EXPECT_EQ(call.printed, "Bypass lut generation and fine tuning for camera: 0\n");
    EXPECT_TRUE(call.untouched(0));
    for (int r = 0; r < 256; r += 2)
        for (int c = 0; c < 256; c += 2)
            ASSERT_EQ(word_weight(face_word(call.tables[1], 0, r, c)),
                      word_weight(face_word(reference.tables[1], 0, r, c)));
    EXPECT_TRUE(call.mask_buffer == reference.mask_buffer);
}

TEST(LutGenerate, UserMasksPerSensor) {
    lut_call call(pinhole_text({pinhole{}, pinhole{}}), 3840, 2160);
    std::vector<uint16_t> m0(3840u * 2160u, 0), m1(3840u * 2160u, 0);
    m0[1079u * 3840u + 1919u] = 40;  // one pixel of mask 0 at the picture centre
    for (std::size_t k = 0; k < m1.size(); ++k) m1[k] = static_cast<uint16_t>(k % 3840 < 1920 ? 100 : 50);
    call.mask.bInputYuvMask = ZN_TRUE;
    call.mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(m0.data());
    call.mask.u64MaskVirAddr[1] = reinterpret_cast<uintptr_t>(m1.data());
    ASSERT_EQ(call.run(), exported_code(lut_result::ok));
    // Face 0, row 128, column 128 is pixel (1919.5, 1079.5).
    EXPECT_EQ(word_weight(face_word(call.tables[0], 0, 128, 128)), 1023u);
    EXPECT_EQ(word_weight(face_word(call.tables[0], 0, 128, 129)), 0u);
    EXPECT_EQ(word_weight(face_word(call.tables[1], 0, 128, 128)), 1023u);
    EXPECT_EQ(word_weight(face_word(call.tables[1], 0, 128, 129)), 512u);  // 50 * 1023 / 100 + 0.5

    // One mask for all: sensor 1 reads mask 0 and its maximum; mask 1 is never read.
    lut_call same(pinhole_text({pinhole{}, pinhole{}}), 3840, 2160);
    same.mask.bInputYuvMask = ZN_TRUE;
    same.mask.bSameMask = ZN_TRUE;
    same.mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(m0.data());
    same.mask.u64MaskVirAddr[1] = reinterpret_cast<uintptr_t>(m1.data());
    ASSERT_EQ(same.run(), exported_code(lut_result::ok));
    EXPECT_EQ(word_weight(face_word(same.tables[1], 0, 128, 128)), 1023u);
    EXPECT_EQ(word_weight(face_word(same.tables[1], 0, 128, 129)), 0u);
    EXPECT_EQ(word_weight(face_word(same.tables[1], 0, 100, 100)), 0u);
}

TEST(LutGenerate, EllipseMaximumCarriesOverToLaterSensors) {
    // Small ellipses about pixel (1919, 1079), which face 0's centre sample (1919.5, 1079.5) reads.
    // Sensor 0's half axes 2 x 3 give the centre 3 and raise the maximum to 3; sensor 1's 1 x 2
    // give the centre 2 and leave the maximum at 3, so it weighs 2 * 1023 / 3 + 0.5 = 682.
    lut_call call(pinhole_text({pinhole{}, pinhole{}}), 3840, 2160);
    call.mask.stMaskDefine[0] = {QVS_MASK_SHAPE_ELLIPSE, -1, -1, 2, 3};
    call.mask.stMaskDefine[1] = {QVS_MASK_SHAPE_ELLIPSE, -1, -1, 1, 2};
    ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;
    EXPECT_EQ(word_weight(face_word(call.tables[0], 0, 128, 128)), 1023u);
    EXPECT_EQ(word_weight(face_word(call.tables[1], 0, 128, 128)), 682u);
    // The caller's buffer holds the last mask generated.
    EXPECT_EQ(call.mask_buffer[1079u * 3840u + 1919u], 2);
    EXPECT_EQ(call.mask_buffer[1077u * 3840u + 1919u], 1);
    EXPECT_EQ(call.mask_buffer[1079u * 3840u + 1918u], 0);
}

TEST(LutGenerate, PictureEdgeAndAllZeroMask) {
    pinhole cam;
    cam.cx = 999.75;  // face 0, column 2 (g = -1) lands at x = -0.25
    lut_call call(pinhole_text({cam, cam}), 3840, 2160);
    std::vector<uint16_t> edge(3840u * 2160u, 0), zeros(3840u * 2160u, 0);
    for (std::size_t y = 0; y < 2160; ++y) edge[y * 3840] = 77;
    call.mask.bInputYuvMask = ZN_TRUE;
    call.mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(edge.data());
    call.mask.u64MaskVirAddr[1] = reinterpret_cast<uintptr_t>(zeros.data());
    ASSERT_EQ(call.run(), exported_code(lut_result::ok));
    // Less than a pixel left of the picture truncates to column 0 and takes its weight.
    const uint64_t w = face_word(call.tables[0], 0, 128, 2);
    EXPECT_EQ(static_cast<int64_t>(w) >> 37, -2047);  // -2048 + 0.5 truncated toward zero
    EXPECT_EQ(word_weight(w), 1023u);
    EXPECT_EQ(word_weight(face_word(call.tables[0], 0, 128, 1)), 0u);  // x = -8.19: outside
    EXPECT_EQ(word_weight(face_word(call.tables[0], 0, 128, 3)), 0u);  // column 7: mask 0
    // A mask of zeros (max 0, so 0 / 0) weighs nothing anywhere.
    for (int f = 0; f < 6; ++f)
        for (int r = 0; r < 256; r += 3)
            for (int c = 0; c < 256; c += 3) ASSERT_EQ(word_weight(face_word(call.tables[1], f, r, c)), 0u);
}

// Each way the export fails before writing, with the number it returns: this table pins the
// exported numbers callers rely on.
TEST(LutGenerate, RejectionsWriteNothing) {
    struct rejection {
        const char* name;
        std::string text;
        void (*change)(lut_call&);
        int code;
        std::string printed;
    };
    const std::string good = pinhole_text({pinhole{}, pinhole{}});
    std::string nine;
    {
        std::vector<pinhole> cams(9);
        nine = pinhole_text(cams);
    }
    const std::vector<rejection> cases = {
        {"distance", good, [](lut_call& c) { c.input.fStitchDistance = 0.49f; }, 5,
         "fStitchDistance must be [0.5,10000], got: 0.49\n"},
        {"no sensors", "", [](lut_call&) {}, 5, "Number of cameras must be in range 1..8, got: 0\n"},
        {"nine sensors", nine, [](lut_call&) {}, 5, "Number of cameras must be in range 1..8, got: 9\n"},
        {"bad lens", "Width:3840 Height:2160 Lens:3 Hfov:90\n", [](lut_call&) {}, 3,
         "Lens expects 0, 1 or 2, got: '3', in value: 3\nLoading Calibration data failed\n"},
        {"small picture", pinhole_text({pinhole{}}, 640, 480), [](lut_call&) {}, 5,
         "height size must be [540,8192], got: 480\n"},
        // A model line with no camera line at all: the picture size is asked of both lists.
        {"model without camera line", "C_0:1 L:1", [](lut_call&) {}, 5,
         "invalid camera id: 0\nheight size must be [540,8192], got: -1\n"},
        {"mask buffer", good, [](lut_call& c) { c.mask.u64MaskVirAddr[0] = 0; }, 5,
         "u64MaskVirAddr[0] should not be NULL, which got:0\n"},
    };
    for (const rejection& r : cases) {
        SCOPED_TRACE(r.name);
        lut_call call(r.text, 3840, 2160);
        r.change(call);
        EXPECT_EQ(call.run(), r.code);
        EXPECT_EQ(call.printed, r.printed);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(call.untouched(i));
    }
}

TEST(LutGenerate, NullOutputAddressStopsAfterEarlierSensors) {
    lut_call call(pinhole_text({pinhole{}, pinhole{}, pinhole{}}), 3840, 2160);
    call.outputs[1] = 0;
    EXPECT_EQ(call.run(), exported_code(lut_result::rejected_input));
    EXPECT_EQ(call.printed, "u64LutOutputVirAddr[1] should not be NULL, which got:00000000\n");
    EXPECT_FALSE(call.untouched(0));
    EXPECT_TRUE(call.untouched(2));

    lut_call none(pinhole_text({pinhole{}}), 3840, 2160);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZN_QVS_LutGenerate(none.input, nullptr), exported_code(lut_result::rejected_input));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "u64LutOutputVirAddr[0] should not be NULL, which got:00000000\n");
}

// The fisheye sensor of a PTGui project: 2000 x 2000, 180 degrees, no distortion, looking down -z.
const char* fisheye_project = "# PTGui project\n"
                              "p f2 w4000 h2000 v360 n\"JPEG\"\n"
                              "m g1 i0\n"
                              "i w2000 h2000 f2 v180 y0 p0 r0 a0 b0 c0 d0 e0 g0 t0 n\"camera_0.jpg\"\n";

// Pixel of a direction in the camera frame for that sensor: the equidistant fisheye by hand.
std::pair<double, double> fisheye_pixel(double x, double y, double z) {
    const double rho = std::sqrt(x * x + y * y), f = 2000 / pi;
    const double s = rho == 0 ? 0 : f * std::atan2(rho, z) / rho;
    return {1000 + s * x - 0.5, 1000 + s * y - 0.5};
}

TEST(LutGenerate, PtguiFisheyeProject) {
    lut_call call(fisheye_project, 2000, 2000, QVS_TYPE_PTGUI);
    call.mask.bInputYuvMask = ZN_TRUE;
    std::vector<uint16_t> flat(2000u * 2000u, 7);
    call.mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(flat.data());
    ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;
    // Worked by hand: (1, 0, -1) lands at (1499.5, 999.5) and (0, 1, -1) at (999.5, 499.5).
    const uint64_t right = face_word(call.tables[0], 5, 128, 254), up = face_word(call.tables[0], 5, 254, 128);
    EXPECT_EQ(static_cast<int64_t>(right) >> 37, fixed(1499.5));
    EXPECT_NEAR(word_y(right), 999.5, 1.0 / 8192);
    EXPECT_NEAR(word_x(up), 999.5, 1.0 / 8192);
    EXPECT_NEAR(word_y(up), 499.5, 1.0 / 8192);
    // Every word of face 5: the rotation diag(1, -1, -1) takes (gc, gr, -1) to (gc, -gr, 1).
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            const double gc = (c - 128) / 126.0, gr = (r - 128) / 126.0;
            const auto [px, py] = fisheye_pixel(gc, -gr, 1);
            const uint64_t w = face_word(call.tables[0], 5, r, c);
            ASSERT_NEAR(word_x(w), px, 1.5 / 8192);
            ASSERT_NEAR(word_y(w), py, 1.5 / 8192);
            const bool inside = px >= 0 && px < 2000 && py >= 0 && py < 2000;
            ASSERT_EQ(word_weight(w), inside ? 1023u : 0u);
        }

    // Yaw 100 (one degree) turns the camera-frame direction by rotation_y(1 degree); offsets add.
    lut_call tuned(fisheye_project, 2000, 2000, QVS_TYPE_PTGUI);
    tuned.mask = call.mask;
    tuned.input.pstMask = &tuned.mask;
    tuned.input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    tuned.input.stFineTuningCfg.stAdjust[0] = {ZN_TRUE, 100, 0, 0, 1250, -300};
    ASSERT_EQ(tuned.run(), exported_code(lut_result::ok)) << tuned.printed;
    const double a = pi / 180, ca = std::cos(a), sa = std::sin(a);
    for (auto [r, c] : {std::pair{128, 128}, {30, 200}, {250, 5}}) {
        const double gc = (c - 128) / 126.0, gr = (r - 128) / 126.0;
        const double x = gc, y = -gr, z = 1;
        // rotation_y: rows (c, 0, -s), (0, 1, 0), (s, 0, c)
        const auto [px, py] = fisheye_pixel(ca * x - sa * z, y, sa * x + ca * z);
        const uint64_t w = face_word(tuned.tables[0], 5, r, c);
        EXPECT_NEAR(word_x(w), px + 12.5, 1.5 / 8192);
        EXPECT_NEAR(word_y(w), py - 3.0, 1.5 / 8192);
    }
}

// All three corrections at once, for both models: the order of the turns and their signs.
TEST(LutGenerate, FineTuningAppliesPitchYawRollInOrder) {
    const int32_t pitch = 150, yaw = -250, roll = 400;  // 1/100 degree
    const double deg = pi / 180;

    // The text model turns by -pitch about its horizontal picture direction, then by -yaw about
    // the vertical one of the turned model, then by -roll about the turned camera axis.
    pinhole cam;
    cam.yaw = 0.3;
    lut_call call(pinhole_text({cam}), 3840, 2160);
    call.input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    call.input.stFineTuningCfg.stAdjust[0] = {ZN_TRUE, yaw, pitch, roll, 700, -1100};
    ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;
    Eigen::Vector3d a(std::cos(cam.yaw), std::sin(cam.yaw), 0);
    Eigen::Vector3d h = cam.f * Eigen::Vector3d(-std::sin(cam.yaw), std::cos(cam.yaw), 0) + cam.cx * a;
    Eigen::Vector3d v = cam.f * Eigen::Vector3d(0, 0, 1) + cam.cy * a;
    const auto turn = [&](const Eigen::Vector3d& k, double angle) {
        const Eigen::Matrix3d r = Eigen::AngleAxisd(angle, k.normalized()).toRotationMatrix();
        a = r * a;
        h = r * h;
        v = r * v;
    };
    turn(h - a.dot(h) * a, -pitch / 100.0 * deg);
    turn(v - a.dot(v) * a, -yaw / 100.0 * deg);
    turn(a, -roll / 100.0 * deg);
    for (auto [r, c] : {std::pair{128, 128}, {20, 230}, {240, 15}, {60, 90}, {5, 5}, {250, 250}}) {
        const double gr = (r - 128) / 126.0, gc = (c - 128) / 126.0;
        const Eigen::Vector3d d(1, gc, gr);
        const uint64_t w = face_word(call.tables[0], 0, r, c);
        // A pinhole without distortion: x = H.d / A.d, y = V.d / A.d, then the pixel offsets.
        EXPECT_NEAR(word_x(w), h.dot(d) / a.dot(d) + 7.0, 2.0 / 8192) << r << "," << c;
        EXPECT_NEAR(word_y(w), v.dot(d) / a.dot(d) - 11.0, 2.0 / 8192) << r << "," << c;
    }

    // The project model turns each camera-frame direction p into rx(pitch) ry(yaw) rz(roll) p,
    // the elementary rotations written out as the project format defines them.
    lut_call tuned(fisheye_project, 2000, 2000, QVS_TYPE_PTGUI);
    std::vector<uint16_t> flat(2000u * 2000u, 7);
    tuned.mask.bInputYuvMask = ZN_TRUE;
    tuned.mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(flat.data());
    tuned.input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    tuned.input.stFineTuningCfg.stAdjust[0] = {ZN_TRUE, yaw, pitch, roll, -450, 325};
    ASSERT_EQ(tuned.run(), exported_code(lut_result::ok)) << tuned.printed;
    const double cp = std::cos(pitch / 100.0 * deg), sp = std::sin(pitch / 100.0 * deg);
    const double cy = std::cos(yaw / 100.0 * deg), sy = std::sin(yaw / 100.0 * deg);
    const double cr = std::cos(roll / 100.0 * deg), sr = std::sin(roll / 100.0 * deg);
    Eigen::Matrix3d rx, ry, rz;
    rx << 1, 0, 0, 0, cp, sp, 0, -sp, cp;
    ry << cy, 0, -sy, 0, 1, 0, sy, 0, cy;
    rz << cr, sr, 0, -sr, cr, 0, 0, 0, 1;
    for (auto [r, c] : {std::pair{128, 128}, {30, 200}, {250, 5}, {90, 170}}) {
        const double gc = (c - 128) / 126.0, gr = (r - 128) / 126.0;
        // Face 5 direction (gc, gr, -1) in the camera frame of rotation diag(1, -1, -1).
        const Eigen::Vector3d p = rx * ry * rz * Eigen::Vector3d(gc, -gr, 1);
        const auto [px, py] = fisheye_pixel(p.x(), p.y(), p.z());
        const uint64_t w = face_word(tuned.tables[0], 5, r, c);
        EXPECT_NEAR(word_x(w), px - 4.5, 1.5 / 8192) << r << "," << c;
        EXPECT_NEAR(word_y(w), py + 3.25, 1.5 / 8192) << r << "," << c;
    }
}

TEST(LutGenerate, HuginProjectWithoutPanoramaFieldOfView) {
    // A panorama field of view of 0 counts as 1 in the divisors: pixels stay finite.
    const std::string project = "p f2 w4000 h2000 v0\n"
                                "i w2000 h2000 f2 v180 y0 p0 r0 a0 b0 c0 d0 e0 g0 t0\n";
    lut_call call(project, 2000, 2000, QVS_TYPE_HUGIN);
    ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;
    const uint64_t w = face_word(call.tables[0], 5, 128, 254);
    EXPECT_TRUE(std::isfinite(word_x(w)));
    EXPECT_NEAR(word_x(w), 1499.5, 1.0 / 8192);
}

TEST(LutGenerate, ProjectCameraWithoutFieldOfView) {
    // A camera field of view of 0 puts 1 in place of its divisor: the camera focal length becomes
    // the active width, 2000 pixels per radian (fisheye) or 2000 pixels at tan = 1 (rectilinear).
    // The direction (1, 0, -1) lies a quarter of pi off the axis.
    struct zero_fov_case {
        const char* image_line;
        double x;
    };
    const zero_fov_case cases[] = {
        {"i w2000 h2000 f2 v0 y0 p0 r0 a0 b0 c0 d0 e0 g0 t0\n", 1000 + 2000 * pi / 4 - 0.5},
        {"i w2000 h2000 f0 v0 y0 p0 r0 a0 b0 c0 d0 e0 g0 t0\n", 1000 + 2000 * 1.0 - 0.5},
    };
    for (const zero_fov_case& c : cases) {
        SCOPED_TRACE(c.image_line);
        lut_call call(std::string("p f2 w4000 h2000 v360\n") + c.image_line, 2000, 2000, QVS_TYPE_HUGIN);
        ASSERT_EQ(call.run(), exported_code(lut_result::ok)) << call.printed;
        const uint64_t w = face_word(call.tables[0], 5, 128, 254);
        EXPECT_NEAR(word_x(w), c.x, 1.0 / 8192);
        EXPECT_NEAR(word_y(w), 999.5, 1.0 / 8192);
    }
}

}  // namespace
