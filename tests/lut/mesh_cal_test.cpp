// The two calibration models of the table library, read from a caller's buffer.
#include "cube_lut.h"
#include "lut_test_rig.h"
#include "mesh_cal.h"
#include "model_projection.h"
#include "picture_axis_rotation.h"
#include "pt_cal_for_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using namespace qvs;
using qvs::lut::create_mesh_cal;
using qvs::lut::cube_mesh;
using qvs::lut::make_cube_mesh;
using qvs::lut::mesh_pixels;
using qvs::lut::sample_grid;
using qvs::lut::tarvel_cal_file_for_mesh;

// Turns the buffer's data pointer into the integer address that the loaders and the factory read
// the text from.
uint64_t address(const std::vector<char>& buffer) { return reinterpret_cast<uintptr_t>(buffer.data()); }

// The rig text puts four camera lines before four model lines, each ended by "\r\n", and the
// buffer pads it with zeros to 10240 bytes. Loading must print nothing, which is why standard
// output is captured and compared with the empty string.
TEST(TextModelForMesh, FourSensorsFollowedByZeroBytes) {
    const auto buffer = lut_test::text_buffer(lut_test::pinhole_text(lut_test::four_sensor_rig()));
    // The constructor takes the stitching distance. In the bit-for-bit test below, 2.5 scales the
    // unit mesh by 2.5 * 1000.
    tarvel_cal_file_for_mesh model(30.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(model.size(), 4u);
    // The zero bytes after the last line end form one more camera line, which size does not count.
    EXPECT_EQ(model.camera_infos().size(), 5u);
    // 3840 and 2160 are the defaults of pinhole_text, written on every camera line.
    EXPECT_EQ(model.cam_width(3), 3840);
    EXPECT_EQ(model.cam_height(0), 2160);
    // Sensor 1 sits at yaw q = pi/2, and pinhole_text writes A_ph as that yaw with 17 digits. The
    // 1e-15 tolerance covers only the text round trip.
    EXPECT_NEAR(model.models()[1].at(A_ph), std::acos(-1.0) / 2, 1e-15);
    // Loading again starts from empty lists.
    EXPECT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    EXPECT_EQ(model.size(), 4u);
}

// The unknown key "Focal" stops reading at that point, so later keys on its line are dropped
// without a message. The first line is a camera line and the last two are model lines.
TEST(TextModelForMesh, UnknownKeyEndsItsLineQuietly) {
    const auto buffer = lut_test::text_buffer("Width:1920 Focal:5 Height:1080\n"
                                              "C_0:1 C_1:2 Focal:5 C_2:3\n"
                                              "C_0:7\n");
    tarvel_cal_file_for_mesh model(1.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Only the two lines starting with C_ count as models.
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(model.models()[0].at(C_1), 2.0);
    // C_2 came after Focal on its line, so it was never stored.
    EXPECT_EQ(model.models()[0].count(C_2), 0u);
    EXPECT_EQ(model.camera_infos().at(0).width, 1920);
    EXPECT_EQ(model.cam_width(0), 1920);

    // Sensor 1 has a model line but no camera line of its own beyond the zero-byte line;
    // an id past both lists is refused.
    testing::internal::CaptureStdout();
    // Id 8 lies past both lists and id 2 lies past the two model lines, so each call returns -1.
    EXPECT_EQ(model.cam_width(8), -1);
    EXPECT_EQ(model.cam_height(2), -1);
    // Each refusal prints one line naming the id, in call order.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid camera id: 8\ninvalid camera id: 2\n");
}

TEST(TextModelForMesh, CameraIdCheckedAgainstBothLists) {
    // Two model lines, one camera line, text ending without a line feed: no zero-byte line.
    const auto buffer = lut_test::text_buffer("Width:1920 Height:1080 Lens:0 Hfov:90\nC_0:1\nC_0:2");
    tarvel_cal_file_for_mesh model(1.0f);
    // Without a final line feed, the text has no trailing zero-byte line, so the camera list holds
    // just the one line.
    ASSERT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    ASSERT_EQ(model.size(), 2u);
    ASSERT_EQ(model.camera_infos().size(), 1u);
    testing::internal::CaptureStdout();
    // Id 1 is within the model list (two entries) but past the camera list (one entry), and is
    // still refused. The id must fit both lists.
    EXPECT_EQ(model.cam_width(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid camera id: 1\n");
}

TEST(TextModelForMesh, FactoryRejectsEmptyAndBadLens) {
    std::unique_ptr<lut::mesh_cal> model;
    const auto empty = lut_test::text_buffer("");
    testing::internal::CaptureStdout();
    // Empty text gives zero cameras, which falls outside 1..8. The factory returns rejected_input,
    // prints the range message and leaves the pointer null.
    EXPECT_EQ(create_mesh_cal(model, true, 1.0f, address(empty)), lut::lut_result::rejected_input);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number of cameras must be in range 1..8, got: 0\n");
    EXPECT_EQ(model, nullptr);

    const auto bad = lut_test::text_buffer("Width:1920 Lens:-1\n");
    testing::internal::CaptureStdout();
    // A Lens value of -1 is a parse failure. It prints two lines: the parser's own message, then
    // the general loading message.
    EXPECT_EQ(create_mesh_cal(model, true, 1.0f, address(bad)), lut::lut_result::bad_calibration_text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Lens expects 0, 1 or 2, got: '-1', in value: -1\nLoading Calibration data failed\n");
    EXPECT_NE(model, nullptr);  // handed back, partly loaded, for the caller to destroy
}

TEST(TextModelForMesh, AdjustmentIgnoredUnlessApplied) {
    const auto buffer = lut_test::text_buffer(lut_test::pinhole_text({lut_test::pinhole{}}));
    tarvel_cal_file_for_mesh model(30.0f);
    ASSERT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    // Even the LOW accuracy grid yields 6 faces of 256 rows, as the loops below rely on.
    const cube_mesh mesh = make_cube_mesh(sample_grid(QVS_LUT_ACCURACY_LOW));
    mesh_pixels plain, ignored;
    ASSERT_EQ(model.project_mesh(mesh, 0, false, {0, 0, 0, 0, 0}, plain), qvs::model_code::ok);
    // With apply false, the adjustment (three angles and two offsets) must change nothing. The
    // rows are compared with exact equality.
    ASSERT_EQ(model.project_mesh(mesh, 0, false, {3, -4, 5, 60, -70}, ignored), qvs::model_code::ok);
    ASSERT_EQ(plain.size(), 6u);
    for (int f = 0; f < 6; ++f)
        for (int r = 0; r < 256; ++r) ASSERT_TRUE(plain[f][r] == ignored[f][r]);
    // Row 128, column 128 is the grid point where g is zero. By x = cx + f g[c] and y = cy + f
    // g[r], face 0 of the yaw-0 camera lands exactly on (1919.5, 1079.5).
    EXPECT_EQ(plain[0][128](128, 0), 1919.5);
    EXPECT_EQ(plain[0][128](128, 1), 1079.5);
}

// The mesh pixels are the model's own projection of the points at the stitching distance, with
// the offsets added, bit for bit: the model read once and the mesh read in place change nothing.
TEST(TextModelForMesh, PixelsAreTheModelsProjectionBitForBit) {
    // The sensors cover four lens cases: sensor 0 a plain pinhole, sensor 1 an equidistant fisheye
    // (L 0), sensor 2 L -0.5 (LAMBDA 0.25), and sensor 3 a radial term rho_1 of 0.02.
    std::vector<lut_test::pinhole> rig = lut_test::four_sensor_rig();
    rig[1].lin = 0;
    rig[2].lin = -0.5;
    rig[3].rho1 = 0.02;
    const auto buffer = lut_test::text_buffer(lut_test::pinhole_text(rig));
    tarvel_cal_file_for_mesh model(2.5f);
    ASSERT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    const cube_mesh mesh = make_cube_mesh(sample_grid(QVS_LUT_ACCURACY_HIGH));
    // The first three entries are degrees of pitch, yaw and roll, and the last two are pixel
    // offsets added to x and y.
    const lut::mesh_adjust adjust{0.5, -0.25, 0.1, 3, -2};
    for (std::size_t id = 0; id < rig.size(); ++id) {
        for (const bool apply : {false, true}) {
            SCOPED_TRACE("sensor " + std::to_string(id) + (apply ? ", adjusted" : ""));
            mesh_pixels pixels;
            ASSERT_EQ(model.project_mesh(mesh, id, apply, adjust, pixels), qvs::model_code::ok);
            const double deg = std::acos(-1.0) / 180;
            // The reference turns a copy of the stored model by pitch first, then yaw, then roll.
            // A different order gives a different model and would break bit equality.
            camera_model work = model.models()[id];
            if (apply)
                work = lut::rotate_model_roll(
                    lut::rotate_model_yaw(lut::rotate_model_pitch(work, adjust[0] * deg), adjust[1] * deg),
                    adjust[2] * deg);
            const double dx = apply ? adjust[3] : 0.0, dy = apply ? adjust[4] : 0.0;
            long differing = 0;
            for (int f = 0; f < 6; ++f)
                for (int r = 0; r < 256; ++r) {
                    // The unit mesh points are scaled by the distance 2.5, times 1000, to sit at
                    // the stitching distance in millimetres.
                    const Eigen::MatrixX3d points = mesh[f][r] * 2.5 * 1000.0;
                    Eigen::VectorXd x, y;
                    derivative_map no_dx, no_dy;
                    // This is the reference projection of the same points with the same, possibly
                    // turned, model, before the offsets are added.
                    model_project(x, y, no_dx, no_dy, points, work, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                  false, {});
                    x.array() += dx;
                    y.array() += dy;
                    const Eigen::MatrixXd& got = pixels[f][r];
                    // Each face row must hold 256 samples of (x, y).
                    ASSERT_EQ(got.rows(), 256);
                    ASSERT_EQ(got.cols(), 2);
                    // memcmp counts a row as differing on any bit, including the last bit of a
                    // double. Each column of an Eigen matrix is stored contiguously, so
                    // col(0).data() covers all 256 x values.
                    differing += std::memcmp(got.col(0).data(), x.data(), 256 * sizeof(double)) != 0;
                    differing += std::memcmp(got.col(1).data(), y.data(), 256 * sizeof(double)) != 0;
                }
            EXPECT_EQ(differing, 0) << "rows whose pixels differ";
        }
    }
}

// A project line followed by two image lines. The second image uses "=0" values and a C crop, so
// the buffer reader must follow the same syntax as the stream reader.
const char* two_camera_project = "p f2 w8000 h4000 v360\n"
                                 "i w3840 h2160 f3 v200 y10 p-5 r2 a0.01 b-0.02 c0.005 d12 e-7 g0 t0\n"
                                 "i w3840 h2160 f3 v=0 y100 p5 r-3 a=0 b=0 c=0 d=0 e=0 g0 t0 C100,3740,0,2160\n";

// Loading from a buffer address must give fields exactly equal to those read_pt_project reads from
// a stream of the same text.
TEST(ProjectModelForMesh, BufferLoadsLikeTheStream) {
    const auto buffer = lut_test::text_buffer(two_camera_project);
    lut::pt_cal_for_mesh model;
    ASSERT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    std::istringstream in(two_camera_project);
    pt_project expected;
    ASSERT_EQ(read_pt_project(in, expected), qvs::model_code::ok);
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(model.project().pano_size, expected.pano_size);
    EXPECT_EQ(model.project().pano_hfov_rad, expected.pano_hfov_rad);
    for (std::size_t i = 0; i < 2; ++i) {
        const pt_camera &a = model.project().pt_cameras[i], &b = expected.pt_cameras[i];
        EXPECT_EQ(a.rotation, b.rotation);
        EXPECT_EQ(a.radial_coeffs, b.radial_coeffs);
        EXPECT_EQ(a.centre_shift, b.centre_shift);
        EXPECT_EQ(a.active_size, b.active_size);
        EXPECT_EQ(a.hfov_rad, b.hfov_rad);
    }
    EXPECT_EQ(model.cam_width(1), 3840);
    testing::internal::CaptureStdout();
    // Id 2 is past the two image lines. This loader's message carries its own prefix.
    EXPECT_EQ(model.cam_height(2), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pt_cal::cam_height() invalid camera id: 2\n");
}

TEST(ProjectModelForMesh, AdjustmentAndCameraCheck) {
    const auto buffer = lut_test::text_buffer(two_camera_project);
    lut::pt_cal_for_mesh model;
    ASSERT_EQ(model.load(address(buffer)), qvs::model_code::ok);
    const cube_mesh mesh = make_cube_mesh(sample_grid(QVS_LUT_ACCURACY_HIGH));
    mesh_pixels plain, zero, shifted;
    // With a zero adjustment, apply true must match apply false exactly, and an offset of (12.5,
    // -3) must move every pixel by just that amount.
    ASSERT_EQ(model.project_mesh(mesh, 1, false, {0, 0, 0, 0, 0}, plain), qvs::model_code::ok);
    ASSERT_EQ(model.project_mesh(mesh, 1, true, {0, 0, 0, 0, 0}, zero), qvs::model_code::ok);
    ASSERT_EQ(model.project_mesh(mesh, 1, true, {0, 0, 0, 12.5, -3}, shifted), qvs::model_code::ok);
    for (int f = 0; f < 6; ++f)
        for (int r = 0; r < 256; r += 15) {
            ASSERT_TRUE(plain[f][r] == zero[f][r]);
            for (int c = 0; c < 256; c += 15) {
                // A NaN difference fails any EXPECT_NEAR, so samples with a non-finite or very
                // large x are skipped.
                if (!std::isfinite(plain[f][r](c, 0)) || std::abs(plain[f][r](c, 0)) > 1e6) continue;
                EXPECT_NEAR(shifted[f][r](c, 0) - plain[f][r](c, 0), 12.5, 1e-6);
                EXPECT_NEAR(shifted[f][r](c, 1) - plain[f][r](c, 1), -3.0, 1e-6);
            }
        }

    mesh_pixels untouched;
    testing::internal::CaptureStdout();
    // Id 2 with two cameras returns unsupported, prints the range 0..2 and leaves the output
    // empty.
    EXPECT_EQ(model.project_mesh(mesh, 2, false, {0, 0, 0, 0, 0}, untouched), qvs::model_code::unsupported);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number cameras must be in range 0..2, got: 2\n");
    EXPECT_TRUE(untouched.empty());
}

}  // namespace
