// Offline stitch model: configuration check, geometry, table reading, filter and planes.
#include "stitch_model.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>

using namespace qvs;

namespace {

// Baseline that check_stitch_config accepts with no message: one camera, 3840x2160 source and a
// 2040x904 canvas with prj_mode 0, the mode the equirectangular cases use. Angles are in 1/100
// degree, so 36000 is 360 degrees across, 16000 is 160 degrees tall and ori_roll 9000 is 90
// degrees. Each case changes only one or two fields, so the message it expects comes from that
// change alone.
stitch_model_config good_config() {
    stitch_model_config c;
    c.u32Camera = 1;
    c.src_width = 3840;
    c.src_height = 2160;
    c.dst_width = 2040;
    c.dst_height = 904;
    c.prj_mode = 0;
    c.centre_x = 1020;
    c.centre_y = 452;
    c.fov_x = 36000;
    c.fov_y = 16000;
    c.ori_roll = 9000;
    c.rot_yaw = 6500;
    return c;
}

// change edits a copy of the good configuration, and image_type is passed to the check beside it.
// message is the exact stdout expected; an empty message means the configuration is accepted.
struct config_case {
    const char* name;
    void (*change)(stitch_model_config&);
    int image_type;
    const char* message;
};

}  // namespace

TEST(StitchConfig, RejectsFirstFaultWithItsMessage) {
    const config_case cases[] = {
        {"accepted", [](stitch_model_config&) {}, 2, ""},
        {"projection 3", [](stitch_model_config& c) { c.prj_mode = 3; }, 2,
         "stQvsStitchConfig.enPrjMode should be QVS_PROJECTION_EQUIRECTANGULAR, QVS_PROJECTION_RECTILINEAR, or "
         "QVS_PROJECTION_CYLINDRICAL. \n"},
        {"negative projection", [](stitch_model_config& c) { c.prj_mode = -1; }, 2,
         "stQvsStitchConfig.enPrjMode should be QVS_PROJECTION_EQUIRECTANGULAR, QVS_PROJECTION_RECTILINEAR, or "
         "QVS_PROJECTION_CYLINDRICAL. \n"},
        {"source size hides camera count",
         [](stitch_model_config& c) {
             // Width 255 is below the source range and seven cameras is above the camera range.
             // Only the source-size message is expected, so the source size is checked first and
             // the camera count is never reported.
             c.src_width = 255;
             c.u32Camera = 7;
         },
         2, "stSrcSize Range should be [256, 8192], which stSrcSize.u32Width=255,  stSrcSize.u32Height=2160 \n "},
        {"canvas too wide", [](stitch_model_config& c) { c.dst_width = 16385; }, 2,
         "stDstSize.u32Width Range should be [256, 16384], stDstSize.u32Height Range should be [256, 8192], which "
         "stDstSize.u32Width=16385,  stDstSize.u32Height=904 \n "},
        {"no camera", [](stitch_model_config& c) { c.u32Camera = 0; }, 2,
         "stQvsStitchConfig.u32Camera should be [1, 6], which stQvsStitchConfig.u32Camera=0 \n "},
        {"seven cameras", [](stitch_model_config& c) { c.u32Camera = 7; }, 2,
         "stQvsStitchConfig.u32Camera should be [1, 6], which stQvsStitchConfig.u32Camera=7 \n "},
        {"six cameras", [](stitch_model_config& c) { c.u32Camera = 6; }, 2, ""},
        {"centre at twice the size", [](stitch_model_config& c) { c.centre_x = 4080, c.centre_y = 1808; }, 2, ""},
        {"centre at minus the size", [](stitch_model_config& c) { c.centre_x = -2040, c.centre_y = -904; }, 2, ""},
        {"centre one beyond", [](stitch_model_config& c) { c.centre_x = 4081, c.centre_y = 0; }, 2,
         "stQvsStitchConfig.stCenter Range should be [-stDstSize, stDstSize*2], which "
         "stQvsStitchConfig.stCenter.s32X=4081,  stQvsStitchConfig.stCenter.s32Y=0 \n "},
        {"rectilinear 112 degrees",
         [](stitch_model_config& c) {
             // 11200 is 112 degrees, the rectilinear limit. It is accepted on both axes, while
             // 11201 in the next case is rejected.
             c.prj_mode = 1;
             c.fov_x = 11200;
             c.fov_y = 11200;
         },
         2, ""},
        {"rectilinear too wide",
         [](stitch_model_config& c) {
             c.prj_mode = 1;
             c.fov_x = 11201;
         },
         2, "In QVS_PROJECTION_RECTILINEAR mode \n stFOV.u32FOVX should be [0,112*100], stFOV.u32FOVX=11201\n "},
        {"equirectangular too wide", [](stitch_model_config& c) { c.fov_x = 36001; }, 2,
         "In QVS_PROJECTION_EQUIRECTANGULAR or QVS_PROJECTION_CYLINDRICAL mode\n stFOV.u32FOVX should be "
         "[0,360*100], stFOV.u32FOVX=36001\n "},
        {"cylindrical too tall",
         [](stitch_model_config& c) {
             // The expected text is the check's literal output for a cylindrical canvas taller
             // than 112 degrees, compared byte for byte.
             c.prj_mode = 2;
             c.fov_y = 11201;
         },
         2,
         "In QVS_PROJECTION_RECTILINEAR or QVS_PROJECTION_RECTILINEAR mode \n  stFOV.u32FOVY should be "
         "[0,112*100], stFOV.u32FOVY=11201\n "},
        {"equirectangular full sphere", [](stitch_model_config& c) { c.fov_y = 18000; }, 2, ""},
        {"equirectangular too tall", [](stitch_model_config& c) { c.fov_y = 18001; }, 2,
         "In QVS_PROJECTION_EQUIRECTANGULAR mode\n  stFOV.u32FOVY should be [0,180*100], stFOV.u32FOVY=18001\n "},
        {"rotation at the limit", [](stitch_model_config& c) { c.rot_pitch = -18000, c.ori_yaw = 18000; }, 2, ""},
        {"rotation beyond", [](stitch_model_config& c) { c.rot_roll = 18001; }, 2,
         "stQvsStitchConfig.stRotation should be [-18000,18000], which \n stQvsStitchConfig.stRotation.s32Yaw=6500,  "
         "stQvsStitchConfig.stRotation.s32Pitch=0,  stQvsStitchConfig.stRotation.s32Roll=18001\n "},
        {"first rotation beyond", [](stitch_model_config& c) { c.ori_pitch = -18001; }, 2,
         "stQvsStitchConfig.stORIRotation should be [-18000,18000], which \n "
         "stQvsStitchConfig.stORIRotation.s32Yaw=0,  stQvsStitchConfig.stORIRotation.s32Pitch=-18001,  "
         "stQvsStitchConfig.stORIRotation.s32Roll=9000\n "},
        {"png accepted", [](stitch_model_config&) {}, 3, ""},
        {"image type 4", [](stitch_model_config&) {}, 4,
         "enImageType should be QVS_IMAGE_TYPE_YUV420, QVS_IMAGE_TYPE_BMP or QVS_IMAGE_TYPE_JPG, which "
         "enImageType=4\n "},
    };
    // Each case starts from a fresh good configuration, so edits never carry over from one case to
    // the next.
    for (const config_case& k : cases) {
        stitch_model_config c = good_config();
        k.change(c);
        // The check prints its complaint to stdout, so stdout is captured around the single call
        // and compared whole, including trailing spaces and newlines.
        testing::internal::CaptureStdout();
        const tuning_code r = check_stitch_config(c, k.image_type);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, k.message) << k.name;
        // *k.message is the first character: an empty message expects ok, and any text expects
        // stitch_config_rejected.
        EXPECT_EQ(r, *k.message ? tuning_code::stitch_config_rejected : tuning_code::ok) << k.name;
    }
}

// Accuracy 0 gives cube faces with a half size of 126 on a stride of 256 centred at 128, with
// 10-bit samples and one tile. Accuracy 1 halves the face to 64, and accuracy 2 is refused.
TEST(StitchContext, AccuracyTilesAndPaddedCanvas) {
    stitch_model_config c = good_config();
    projection_params p;
    setup_projection(c, p);
    {
        stitch_context ctx;
        EXPECT_EQ(init_stitch_context(c, p, 0, ctx), tuning_code::ok);
        EXPECT_EQ(ctx.face_half_size, 126);
        EXPECT_EQ(ctx.face_stride, 256);
        EXPECT_EQ(ctx.face_centre, 128);
        EXPECT_EQ(ctx.bit_depth, 10);
        EXPECT_EQ(tile_count(ctx), 1);
    }
    {
        stitch_context ctx;
        EXPECT_EQ(init_stitch_context(c, p, 1, ctx), tuning_code::ok);
        EXPECT_EQ(ctx.face_half_size, 64);
    }
    {
        stitch_context ctx;
        EXPECT_EQ(init_stitch_context(c, p, 2, ctx), tuning_code::stitch_config_rejected);
    }
    int pw, ph;
    // The numbers agree with rounding up to 64-sample blocks and adding a 192 border on each side:
    // 32*64 + 2*192 = 2432 and 15*64 + 2*192 = 1344.
    padded_canvas_size(2040, 904, pw, ph);  // 32 x 15 blocks
    EXPECT_EQ(pw, 2432);
    EXPECT_EQ(ph, 1344);
    // The largest accepted canvas is still one tile; a hand-made bigger context is refused.
    stitch_context big;
    // These fields are set by hand rather than by init_stitch_context. This lets the tile count be
    // checked beyond what any accepted configuration reaches.
    big.canvas_width = 16384;
    big.canvas_height = 8192;
    big.tile_width = big.tile_height = 256;
    EXPECT_EQ(tile_count(big), 1);
    big.tile_width = big.tile_height = 16;
    EXPECT_GT(tile_count(big), max_tiles);
}

TEST(ProjectionGeometry, RotationCentreAndSizes) {
    stitch_model_config c = good_config();
    c.ori_roll = 0;
    c.rot_yaw = 0;
    projection_params p;
    setup_projection(c, p);
    // Zero angles give the identity. Indices 0, 4 and 8 are the diagonal, holding 2^30, which is
    // 1.0 at this fixed-point scale.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], i % 4 == 0 ? 1073741824 : 0);
    // A full 360-degree equirectangular canvas centres every column at W/2.
    for (int x : {0, 1, 700, 2039}) {
        c.centre_x = x;
        setup_projection(c, p);
        // Centres are stored in 1/2^17 sample (131072), less half a unit (65536). So 1020 becomes
        // 1020*131072 - 65536 whatever centre_x was given.
        EXPECT_EQ(p.centre_x, 1020 * 131072 - 65536) << x;
    }
    // Sizes worked by hand: 2040 * pi / (2 pi) = 1020; 904 * pi * 0.5 / (2 * 80 deg) = 508.6.
    EXPECT_EQ(p.size_x, 1020u);
    // 508.6 rounds to 509.
    EXPECT_EQ(p.size_y, 509u);

    // A centre one past the last column is reported and kept.
    c.centre_x = 2040;
    testing::internal::CaptureStdout();
    setup_projection(c, p);
    // The message is printed exactly once, and the centre of 2040 is still stored as 2040*131072 -
    // 65536.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "s32CentreX(2040) should between (0,u32OutWidth(2040)) \n");
    EXPECT_EQ(p.centre_x, 2040 * 131072 - 65536);

    // Rectilinear fields of view below 5 degrees are held at 5.
    c = good_config();
    c.prj_mode = 1;
    // 1000 and 500 are 10 and 5 degrees, and both setups must give equal sizes.
    c.fov_x = c.fov_y = 1000;
    projection_params a, b;
    setup_projection(c, a);
    c.fov_x = c.fov_y = 500;
    setup_projection(c, b);
    EXPECT_EQ(a.size_x, b.size_x);
    EXPECT_EQ(a.size_y, b.size_y);
}

TEST(ProjectionGeometry, ZeroFieldOfViewAndLargeCentreStayDefined) {
    projection_input in;
    in.u32OutWidth = 2040;
    in.u32OutHeight = 904;
    in.s32CentreX = 300;
    in.s32CentreY = 100;
    in.u32FOVX = 0;
    in.u32FOVY = 0;
    // With a zero field of view the check returns 0 and leaves both centre coordinates untouched.
    EXPECT_EQ(clamp_projection_centre(in), 0);  // infinite extent: nothing clamped
    EXPECT_EQ(in.s32CentreX, 300);
    EXPECT_EQ(in.s32CentreY, 100);
    projection_params p;
    in.s32CentreX = 16384;
    in.s32CentreY = -16384;
    face_parameters(mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, in, p);
    // 16384*131072 - 65536 = 2147418112, just under INT32_MAX. The negative side, -2147549184,
    // falls below INT32_MIN and must come out as INT32_MIN.
    EXPECT_EQ(p.centre_x, 2147418112);  // 16384 * 2^17 - 2^16 still fits
    EXPECT_EQ(p.centre_y, INT32_MIN);   // -16384 * 2^17 - 2^16 does not: saturated
}

TEST(ProjectionGeometry, DirectionToFace) {
    struct {
        double x, y, z, u, v;
    } cases[] = {
        {0, 0, -1, 640, 384},   // -z face
        {1, 1, 0, 766, 128},    // +y face wins the tie
        {-1, -1, 0, 258, 128},  // -x face wins the tie
        {1, 0, 0, 128, 128},    // +x face centre
        {0, -1, 0, 128, 384},   // -y face centre
        {0, 0, 1, 384, 384},    // +z face centre
    };
    for (const auto& k : cases) {
        // The arguments match the accuracy-0 context: stride 256, half size 126, centre 128. The
        // cases place face centres on a 3 by 2 grid of 256 steps. Row 0 holds +x, -x and +y; row 1
        // holds -y, +z and -z. A diagonal tie lands on the winning face's edge, 126 from its
        // centre, for example 640 + 126 = 766.
        const face_uv r = direction_to_face(k.x, k.y, k.z, 256, 126, 128);
        EXPECT_DOUBLE_EQ(r.u, k.u) << k.x << " " << k.y << " " << k.z;
        EXPECT_DOUBLE_EQ(r.v, k.v) << k.x << " " << k.y << " " << k.z;
    }
}

TEST(ProjectionGeometry, MeshDirectionsFollowLongitudeAndLatitude) {
    // Identity rotation, 360 x 180 equirectangular: node (i, k) looks along
    // (cos lat sin lon, -sin lat, -cos lat cos lon); check it through the face coordinates.
    stitch_model_config c = good_config();
    c.ori_roll = 0;
    c.rot_yaw = 0;
    c.fov_y = 18000;
    projection_params p;
    setup_projection(c, p);
    stitch_context ctx;
    ASSERT_EQ(init_stitch_context(c, p, 0, ctx), tuning_code::ok);
    const warp_params w = context_to_params(ctx);
    int pw, ph;
    padded_canvas_size(2040, 904, pw, ph);
    // Nodes sit every 16 samples with one more node than cells: 2432/16 + 1 = 153 columns and
    // 1344/16 + 1 = 85 rows.
    const int columns = pw / 16 + 1, rows = ph / 16 + 1;
    std::vector<face_uv> mesh;
    mesh_face_coords(w, columns, rows, stitch_border, mesh);
    const double pi = 3.141592653589793;
    // Only every 7th row and 11th column is checked, to keep the test quick while still covering
    // the whole mesh.
    for (int k = 0; k < rows; k += 7)
        for (int i = 0; i < columns; i += 11) {
            // A node's canvas position is 16*i less the 192 border, plus 0.5 for the sample
            // centre, less the canvas centre. Longitude then scales by pi/size_x and latitude by
            // pi/(2*size_y).
            const double lon = (16.0 * i - 192 + 0.5 - 1020) * pi / p.size_x;
            const double lat = (16.0 * k - 192 + 0.5 - 452) * pi / (2 * p.size_y);
            const face_uv want = direction_to_face(std::cos(lat) * std::sin(lon), -std::sin(lat),
                                                   -std::cos(lat) * std::cos(lon), 256, 126, 128);
            const face_uv got = mesh[size_t(k) * size_t(columns) + size_t(i)];
            EXPECT_NEAR(got.u, want.u, 1e-6) << i << "," << k;
            EXPECT_NEAR(got.v, want.v, 1e-6) << i << "," << k;
        }
}

TEST(LutMaps, WordDecodeAndInterpolation) {
    auto word = [](int64_t col, int64_t row, int w) {
        // Column in bits 37 to 63, row as 27-bit two's complement in bits 10 to 36, weight in the
        // low 10 bits.
        return (uint64_t(col) << 37) | ((uint64_t(row) & 0x7FFFFFF) << 10) | uint64_t(w);
    };
    // The expectations show positions in 1/8192 sample floored to steps of 1/32. Column 81921
    // gives 10.0, and row -1 gives -0.03125, which is -1/32.
    lut_sample s = decode_lut_word(word(81921, -1, 1023), 10);
    EXPECT_DOUBLE_EQ(s.col, 10.0);
    EXPECT_DOUBLE_EQ(s.row, -0.03125);
    EXPECT_DOUBLE_EQ(s.weight, 1023);
    // The extremes -8192 and 8191 samples must decode exactly, with no wrap in either field.
    s = decode_lut_word(word(-8192 * 8192, 8191 * 8192, 0), 10);
    EXPECT_DOUBLE_EQ(s.col, -8192);
    EXPECT_DOUBLE_EQ(s.row, 8191);
    EXPECT_EQ(lut_word_index(0, 0), 0u);
    // 4096 + 32 + 8 + 1 = 4137.
    EXPECT_EQ(lut_word_index(9, 5), 4096u + 32u + 8u + 1u);

    // Node weights 0 and 1023 across a cell: chroma column 4 reads 543 (0.53125 of the way).
    const int columns = 3;
    std::vector<lut_sample> mesh = {{0, 0, 0},  {16, 0, 1023},  {32, 0, 1023},
                                    {0, 16, 0}, {16, 16, 1023}, {32, 16, 1023}};
    double map[2 * 16];
    uint16_t weights[16];
    // Chroma sample j is taken at luma position 2j + 0.5. Column 4 therefore lies at 8.5/16 =
    // 0.53125 of the cell, and 0.53125*1023 = 543.5 is stored as 543.
    chroma_map_row(mesh, columns, 0, 16, map, weights);
    EXPECT_EQ(weights[4], 543);
    // Chroma column 0 lies at luma 0.5, which is 0.25 in chroma samples. The product on the right
    // equals 0.25.
    EXPECT_DOUBLE_EQ(map[0], 0.25 * 0.125 * 16 * 0.5);  // quarter-step offset, halved
    // The luma map at a node is the node itself; between nodes it is linear.
    double luma[2 * 32];
    luma_map_row(mesh, columns, 0, 32, luma);
    EXPECT_DOUBLE_EQ(luma[0], 0);
    EXPECT_DOUBLE_EQ(luma[2 * 16], 16);
    EXPECT_DOUBLE_EQ(luma[2 * 5], 5);
}

TEST(BicubicRemap, MitchellWeightsAndClamping) {
    double w[4];
    // At offset 0 the four taps are 1/18, 8/9, 1/18 and 0. At 0.5 they are symmetric and still sum
    // to 1.
    mitchell_weights(0, w);
    EXPECT_NEAR(w[0], 1.0 / 18, 1e-15);
    EXPECT_NEAR(w[1], 8.0 / 9, 1e-15);
    EXPECT_NEAR(w[2], 1.0 / 18, 1e-15);
    EXPECT_NEAR(w[3], 0, 1e-15);
    mitchell_weights(0.5, w);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1, 1e-15);
    EXPECT_NEAR(w[0], w[3], 1e-15);

    const int sw = 16, sh = 8;
    std::vector<uint16_t> flat(size_t(sw * sh), 700), spot(size_t(sw * sh), 0), bright(size_t(sw * sh), 0),
        dark(size_t(sw * sh), 0);
    // A single bright sample shows the tap weights directly. Read on it, the result is 900*(8/9)^2
    // = 711.1; one column away it is 900/18*8/9 = 44.4.
    spot[size_t(4 * sw + 6)] = 900;
    for (int y = 0; y < sh; ++y) {
        // Two bright columns read between them overshoot above 1023. In dark, the bright columns
        // sit under the outer taps, whose negative weights push the result below 0.
        bright[size_t(y * sw + 5)] = bright[size_t(y * sw + 6)] = 1023;  // the outer taps' negative lobes
        dark[size_t(y * sw + 4)] = dark[size_t(y * sw + 7)] = 1023;      // overshoot and undershoot
    }
    struct {
        const std::vector<uint16_t>* src;
        double mx, my;
        int value, flag;
    } cases[] = {
        {&flat, 5.3, 3.7, 700, 1},     // a constant stays constant
        {&spot, 6, 4, 711, 1},         // 900 * 8/9 * 8/9
        {&spot, 7, 4, 44, 1},          // spread to the neighbour: 900 / 18 * 8/9
        {&flat, 0.5, 3, 700, 0},       // clamped to column 1: computed, flagged invalid
        {&flat, sw - 2.5, 3, 700, 1},  // last valid column
        {&flat, sw - 2, 3, 700, 0},    // clamped
        {&bright, 5.5, 3, 1023, 1},    // overshoot above 1023 is held there
        {&dark, 5.5, 3, 0, 1},         // undershoot below 0 is held at 0
    };
    for (const auto& k : cases) {
        const double map[2] = {k.mx, k.my};
        uint16_t out = 0;
        // 9 matches no expected flag, so each case proves the flag was written.
        uint8_t flag = 9;
        remap_row_bicubic(k.src->data(), sw, sh, map, &out, &flag, 10, 1);
        EXPECT_EQ(out, k.value) << k.mx << "," << k.my;
        EXPECT_EQ(flag, k.flag) << k.mx << "," << k.my;
    }
}

TEST(Planes, PictureInputAndCanvasOutput) {
    frame_planes f;
    f.width = 6;
    f.height = 4;
    alloc_frame_planes(f);
    cv::Mat grey(4, 6, CV_8UC3, cv::Scalar(100, 100, 100));
    ASSERT_EQ(picture_to_yuv_planes(grey, f), tuning_code::ok);
    // 8-bit grey 100 becomes 400 at 10 bits, and neutral chroma becomes 512.
    EXPECT_EQ(f.Y[0], 400);
    EXPECT_EQ(f.U[0], 512);
    cv::Mat small(3, 6, CV_8UC3);
    // A picture with fewer rows than the frame is refused rather than read past its end.
    EXPECT_EQ(picture_to_yuv_planes(small, f), tuning_code::picture_not_read);

    // A canvas with no coverage is grey and its rectangle is degenerate.
    plane_set ps;
    const int width = 448, height = 416;
    alloc_plane_set(height, width, ps);
    std::fill(ps.Y.begin(), ps.Y.end(), 512);
    std::fill(ps.U.begin(), ps.U.end(), 512);
    std::fill(ps.V.begin(), ps.V.end(), 512);
    cv::Mat picture;
    cam_strip r;
    // With no alpha the coverage rectangle keeps a negative size. Here x = 254, y = 222, w = -445
    // and h = -413.
    planes_to_bgr(ps, picture, r);
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 10), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(r.x, width - 194);
    EXPECT_EQ(r.y, height - 194);
    EXPECT_EQ(r.w, 3 - width);
    EXPECT_EQ(r.h, 3 - height);

    // Coverage in chroma columns 100..110 and rows 97..99; then also the far margin column.
    const int cw = width / 2, ch = height / 2;
    // Alpha is a chroma-sized plane, cw samples per row.
    for (int y = 97; y <= 99; ++y)
        for (int x = 100; x <= 110; ++x) ps.alpha[size_t(y * cw + x)] = 5;
    planes_to_bgr(ps, picture, r);
    // The rectangle is in luma samples without the border: 2*100 - 192 = 8, and it is 2*10 + 1 =
    // 21 wide.
    EXPECT_EQ(r.x, 2 * 100 - 192);
    EXPECT_EQ(r.y, 2 * 97 - 192);
    EXPECT_EQ(r.w, 2 * 10 + 1);
    EXPECT_EQ(r.h, 2 * 2 + 1);
    // Chroma column cw - 96 is 128, so the width grows to 2*(128 - 100) + 1 = 57.
    ps.alpha[size_t(98 * cw + cw - 96)] = 5;
    planes_to_bgr(ps, picture, r);
    EXPECT_EQ(r.w, 2 * (cw - 96 - 100) + 1);
    (void)ch;
}

// The picture is converted a band of rows at a time; every sample must equal the whole-picture
// conversion (colour, planes, chroma halved) on noise, for odd sizes, sizes that end inside a
// band and pictures larger than the frame.
TEST(Planes, PictureInputEqualsWholePictureConversion) {
    struct size_case {
        int frame_w, frame_h, picture_w, picture_h;
    };
    // Some pictures are larger than their frame, and only the frame's top-left part is converted
    // and compared. Heights such as 768 and 517 end inside or beyond a band.
    const size_case cases[] = {{6, 4, 6, 4},         {7, 5, 7, 5},         {33, 31, 33, 31},  {64, 32, 64, 32},
                               {65, 33, 65, 33},     {101, 97, 130, 99},   {2, 2, 9, 70},     {320, 161, 321, 163},
                               {255, 257, 255, 257}, {301, 517, 303, 520}, {64, 768, 64, 768}};
    // A fixed seed makes the noise, and any failure, repeat from run to run.
    cv::RNG rng(20261215);
    for (const size_case& k : cases) {
        cv::Mat picture(k.picture_h, k.picture_w, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        frame_planes f;
        f.width = k.frame_w;
        f.height = k.frame_h;
        alloc_frame_planes(f);
        ASSERT_EQ(picture_to_yuv_planes(picture, f), tuning_code::ok);

        cv::Mat yuv, channels[3], u, v;
        // The reference converts the cropped picture in one call and halves U and V with pyrDown.
        // Its 8-bit values are multiplied by 4 to compare with the 10-bit planes.
        cv::cvtColor(picture(cv::Rect(0, 0, k.frame_w, k.frame_h)), yuv, cv::COLOR_BGR2YUV, 3);
        cv::split(yuv, channels);
        cv::pyrDown(channels[1], u);
        cv::pyrDown(channels[2], v);
        // Integer halving drops the last odd row or column of pyrDown's output, which is never
        // compared.
        const int cw = k.frame_w / 2, ch = k.frame_h / 2;
        int wrong = 0;
        for (int i = 0; i < k.frame_h; ++i)
            for (int j = 0; j < k.frame_w; ++j)
                wrong += f.Y[size_t(i * k.frame_w + j)] != channels[0].at<uint8_t>(i, j) * 4;
        for (int i = 0; i < ch; ++i)
            for (int j = 0; j < cw; ++j) {
                wrong += f.U[size_t(i * cw + j)] != u.at<uint8_t>(i, j) * 4;
                wrong += f.V[size_t(i * cw + j)] != v.at<uint8_t>(i, j) * 4;
            }
        EXPECT_EQ(wrong, 0) << k.frame_w << "x" << k.frame_h << " of " << k.picture_w << "x" << k.picture_h;
    }
}

TEST(Planes, RawFrameShortFileLeavesVPartlyFilled) {
    frame_planes f;
    f.width = 256;
    f.height = 256;
    alloc_frame_planes(f);
    std::FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    // A 256x256 frame needs 65536 + 2*16384 = 98304 samples; the file holds one fewer.
    const size_t samples = 256 * 256 + 2 * 128 * 128 - 1;  // one short
    for (size_t i = 0; i < samples; ++i) {
        // Little-endian bytes 0x34, 0x01 make 0x0134, which is 308.
        const unsigned char le[2] = {0x34, 0x01};  // 308
        std::fwrite(le, 1, 2, tmp);
    }
    std::rewind(tmp);
    EXPECT_EQ(read_yuv_frame(tmp, f), tuning_code::picture_not_read);
    EXPECT_EQ(f.Y.back(), 308);
    EXPECT_EQ(f.U.back(), 308);
    EXPECT_EQ(f.V[f.V.size() - 2], 308);
    // The missing last V sample keeps the zero left by alloc_frame_planes, while every sample read
    // holds 308.
    EXPECT_EQ(f.V.back(), 0);
    std::rewind(tmp);
    // A 128x128 frame needs only 24576 samples, which the same file holds in full.
    f.width = 128;  // a smaller frame reads completely
    f.height = 128;
    alloc_frame_planes(f);
    EXPECT_EQ(read_yuv_frame(tmp, f), tuning_code::ok);
    std::fclose(tmp);
}
