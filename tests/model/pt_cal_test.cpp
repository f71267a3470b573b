// Project-text calibration model: reader, messages and codes, and the lens projection.

#include "cal.h"
#include "pt_cal.h"
#include "text_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using qvs::pt_cal;
using qvs::pt_camera;

const std::filesystem::path data_dir = MODEL_DATA_DIR;

struct loaded {
    int code;
    std::string output;
};

loaded read_text(pt_cal& model, const std::string& text) {
    std::istringstream in(text);
    ::testing::internal::CaptureStdout();
    const int code = qvs::code_number(qvs::read_pt_project(in, model));
    return {code, ::testing::internal::GetCapturedStdout()};
}

qvs::point_block block_of(const Eigen::MatrixXd& directions) {
    qvs::point_block block;
    for (auto& m : block) m.resize(0, 3);
    block[0] = directions;
    return block;
}

Eigen::MatrixXd project(pt_cal& model, const Eigen::MatrixXd& directions, std::size_t id) {
    std::vector<qvs::point_block> images;
    EXPECT_EQ(model.world_to_image({block_of(directions)}, id, images), qvs::model_code::ok);
    return images.at(0)[0];
}

TEST(pt_cal, fisheye_worked_example) {
    pt_cal model;
    ASSERT_EQ(read_text(model, "p w2000 h1000 f2 v360\ni w2000 h2000 f2 v180 y0 p0 r0\n").code, 0);
    ASSERT_EQ(model.size(), 1u);
    const pt_camera& camera = model.pt_cameras[0];
    EXPECT_TRUE(camera.rotation.isApprox(Eigen::Vector3d(1, -1, -1).asDiagonal().toDenseMatrix()));
    EXPECT_EQ(camera.max_radius, 1000.0);  // a = b = c = 0: constant derivative, no root
    EXPECT_EQ(camera.radial_coeffs(3), 1.0);

    Eigen::MatrixXd directions(3, 3);
    directions << 1, 0, -1,  //
        0, 1, -1,            //
        0, 0, -1;            // the optical axis itself
    const Eigen::MatrixXd pixels = project(model, directions, 0);
    EXPECT_NEAR(pixels(0, 0), 1499.5, 1e-9);
    EXPECT_NEAR(pixels(0, 1), 999.5, 1e-9);
    EXPECT_NEAR(pixels(1, 0), 999.5, 1e-9);
    EXPECT_NEAR(pixels(1, 1), 499.5, 1e-9);
    EXPECT_NEAR(pixels(2, 0), 999.5, 1e-9);
    EXPECT_NEAR(pixels(2, 1), 999.5, 1e-9);

    // The lens centre pixel comes back as the axis direction.
    Eigen::MatrixXd world;
    ASSERT_EQ(model.image_to_world(world, pixels.row(2), 0), qvs::model_code::ok);
    EXPECT_TRUE(world.row(0).isApprox(Eigen::RowVector3d(0, 0, -1), 1e-12));
}

TEST(pt_cal, crop_sets_active_size_and_centre_shift) {
    struct crop_case {
        const char* token;
        Eigen::Vector2d active;
        Eigen::Vector2d shift;
    };
    const crop_case cases[] = {
        {"C100,3900,0,3000", {3800, 3000}, {0, 0}},
        {"C0,3800,0,3000", {3800, 3000}, {-100, 0}},
        {"C0,4000,0,3000,", {4000, 3000}, {0, 0}},  // a comma at the end adds no piece
        {"C200,3800,300,2900", {3600, 2600}, {0, 100}},
    };
    for (const crop_case& c : cases) {
        pt_cal model;
        ASSERT_EQ(read_text(model, std::string("i w4000 h3000 f2 v180 d1 e2 ") + c.token + "\n").code, 0) << c.token;
        EXPECT_EQ(model.pt_cameras[0].active_size, c.active) << c.token;
        EXPECT_EQ(model.pt_cameras[0].centre_shift, c.shift + Eigen::Vector2d(1, 2)) << c.token;
    }
}

TEST(pt_cal, rejected_lines_give_message_and_code) {
    struct reject_case {
        std::string text;
        int code;
        std::string output;
        std::size_t kept;
    };
    const reject_case cases[] = {
        {"i w10 h10 f1 v90\n", 7, "Image projection 1 not supported (only 0,2,3)\n", 0},
        {"i w10 h10 f4 v90\n", 7, "Image projection 4 not supported (only 0,2,3)\n", 0},
        {"i w10 h10 f2.5 v90\n", 7, "Image projection 2.5 not supported (only 0,2,3)\n", 0},
        {"i w10 h10 f2 C10,20,30\n", 5, "C parameter incorrectly defined - expect (2,2) got: C10,20,30\n", 0},
        {"i w10 h10 f2 C1,2,3,4,5\n", 5, "C parameter incorrectly defined - expect (2,2) got: C1,2,3,4,5\n", 0},
        {"i w10 h10 f2 C\n", 5, "C parameter incorrectly defined - expect (2,2) got: C\n", 0},
        {"i w10 h10 f2 v=0\n", 7, "", 0},
        {"i w10 h10 f2 a=0\n", 7, "", 0},
        {"i w10 h10 f2 d=0\n", 7, "", 0},
        // Reading stops at the failing line; lines before it stay.
        {"i w10 h10 f2 v90\ni w10 h10 f0 v90\ni w10 h10 f1\ni w10 h10 f2\n", 7,
         "Image projection 1 not supported (only 0,2,3)\n", 2},
        // No lens is left where the active area is zero.
        {"i f2 v180\n", 5, "Image active size must be positive, got: 0 x 0\n", 0},
        {"i w4000 h3000 f2 v180 C100,100,0,3000\n", 5, "Image active size must be positive, got: 0 x 3000\n", 0},
        // Nor where it is negative: a negative side, a crop drawn right to left, a negative field of view.
        {"i w-4000 h3000 f2 v180\n", 5, "Image active size must be positive, got: -4000 x 3000\n", 0},
        {"i w4000 h-3000 f2 v180\n", 5, "Image active size must be positive, got: 4000 x -3000\n", 0},
        {"i w4000 h3000 f2 v180 C3900,100,0,3000\n", 5, "Image active size must be positive, got: -3800 x 3000\n", 0},
        {"i w4000 h3000 f2 v-180\n", 5, "Image field of view must not be negative, got: -180\n", 0},
    };
    for (const reject_case& c : cases) {
        pt_cal model;
        const loaded result = read_text(model, c.text);
        EXPECT_EQ(result.code, c.code) << c.text;
        EXPECT_EQ(result.output, c.output) << c.text;
        EXPECT_EQ(model.size(), c.kept) << c.text;
    }
}

TEST(pt_cal, references_copy_the_first_image) {
    pt_cal model;
    const loaded result = read_text(model, "p w4000 h2000 f2 v360\n"
                                           "i w4000 h3000 f2 v120 a0.1 b0.2 c0.3 d10 e20 g1 t2 C0,3800,0,3000\n"
                                           "i w4000 h3000 f2 v90 a0 b0 c0 d0 e0 g0 t0\n"
                                           "i w4000 h3000 f0 v=1 a=0 b=5 c=0 d=0 e=0 g=0 t=0 C0,3800,0,3000\n");
    ASSERT_EQ(result.code, 0) << result.output;
    ASSERT_EQ(model.size(), 3u);
    const pt_camera& first = model.pt_cameras[0];
    const pt_camera& third = model.pt_cameras[2];
    EXPECT_DOUBLE_EQ(third.hfov_rad, 120 * qvs::pi / 180);
    EXPECT_EQ(third.radial_coeffs, first.radial_coeffs);
    EXPECT_EQ(third.shear, first.shear);
    // The lens shift is copied as written; each image adds its own crop offset once.
    EXPECT_EQ(first.centre_shift, Eigen::Vector2d(-90, 20));
    EXPECT_EQ(third.centre_shift, Eigen::Vector2d(-90, 20));
}

TEST(pt_cal, values_that_do_not_parse_store_nothing) {
    pt_cal model;
    // The quoted name must not yield a key "a" with value 2; "y=5" has no reference form;
    // "ylots" is no number; the crop with an empty piece is not applied.
    const loaded result =
        read_text(model, "i w4000 h3000 f0 v90 y12 y=5 ylots p3 n\"cam a2.jpg\" C0,,0,3000 r\"x b7\"\n");
    ASSERT_EQ(result.code, 0) << result.output;
    ASSERT_EQ(model.size(), 1u);
    const pt_camera& camera = model.pt_cameras[0];
    EXPECT_EQ(camera.radial_coeffs.head<3>(), Eigen::Vector3d::Zero());
    EXPECT_DOUBLE_EQ(camera.yaw, 12 * qvs::pi / 180);
    EXPECT_DOUBLE_EQ(camera.pitch, 3 * qvs::pi / 180);
    EXPECT_EQ(camera.roll, 0.0);
    EXPECT_EQ(camera.active_size, Eigen::Vector2d(4000, 3000));
}

TEST(pt_cal, picture_sides_past_the_largest_sensor_are_refused_as_read) {
    // Sides no int can hold, as those beyond the largest sensor, never reach the getters: the image line
    // that claims them is refused with the calibration text's line, and reading stops there.
    struct {
        std::string text, output;
    } cases[] = {
        {"i w1e10 h3e9 f2 v180\n",
         "Sensor size 1e+10 x 3e+09 is larger than 16384 x 16384, the largest a sensor can be\n"},
        {"i w4000 h3000 f2 v180\ni w2147483647.9 h1e300 f2 v180\ni w4000 h3000 f2 v180\n",
         "Sensor size 2.14748e+09 x 1e+300 is larger than 16384 x 16384, the largest a sensor can be\n"},
        {"i w32768 h32768 f2 v180\n",
         "Sensor size 32768 x 32768 is larger than 16384 x 16384, the largest a sensor can be\n"},
        {"i w16385 h16384 f2 v180\n",
         "Sensor size 16385 x 16384 is larger than 16384 x 16384, the largest a sensor can be\n"},
        {"i w3840 h16384.5 f2 v180\n",
         "Sensor size 3840 x 16384.5 is larger than 16384 x 16384, the largest a sensor can be\n"},
    };
    for (const auto& c : cases) {
        pt_cal model;
        const loaded result = read_text(model, c.text);
        EXPECT_EQ(result.code, 5) << c.text;
        EXPECT_EQ(result.output, c.output) << c.text;
    }
    // The largest sensor itself is read.
    pt_cal largest;
    ASSERT_EQ(read_text(largest, "i w16384 h16384 f2 v180\n").code, 0);
    EXPECT_EQ(largest.cam_width(0), 16384);
    EXPECT_EQ(largest.cam_height(0), 16384);
    // Through the factory, as a calibration text claiming such a sensor is refused.
    const std::string path = (std::filesystem::temp_directory_path() / "qvs_pt_huge_sensor.pts").string();
    std::ofstream(path, std::ios::binary) << "# script file for ptStitcher created by ptGui\ni w32768 h32768 f2 v180\n";
    std::unique_ptr<qvs::cal> huge;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qvs::create_cal(huge, path.c_str(), false, 0.0f), qvs::model_code::invalid_content);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Sensor size 32768 x 32768 is larger than 16384 x 16384, the largest a sensor can be\n"
              "Loading Calibration data failed\n");
    std::filesystem::remove(path);
}

// `count` copies of `line`, handed out block by block: how far a reader read shows in `handed`.
class repeated_project_lines : public std::streambuf {
public:
    repeated_project_lines(std::string line, std::size_t count) : line_(std::move(line)), left_(count) {}
    std::size_t handed = 0;

protected:
    int_type underflow() override {
        if (left_ == 0) return traits_type::eof();
        block_.clear();
        while (left_ > 0 && block_.size() < 4096) {
            block_ += line_;
            --left_;
        }
        setg(block_.data(), block_.data(), block_.data() + block_.size());
        handed += block_.size();
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::string line_, block_;
    std::size_t left_;
};

loaded read_stream(pt_cal& model, std::streambuf& source) {
    std::istream in(&source);
    ::testing::internal::CaptureStdout();
    const int code = qvs::code_number(qvs::read_pt_project(in, model));
    return {code, ::testing::internal::GetCapturedStdout()};
}

TEST(pt_cal, image_lines_are_counted_while_read) {
    // 4 MiB of image lines: reading stops at the ninth, which the camera count check refuses; the rest
    // is never read.
    repeated_project_lines cameras("i w3840 h2160 f2 v190 y0 p0 r0 n\"camera.jpg\"\n", (std::size_t(4) << 20) / 42);
    pt_cal model;
    const loaded result = read_stream(model, cameras);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(model.size(), 9u);
    EXPECT_LE(cameras.handed, 8192u);

    // Eight image lines are a rig, and so is a text that goes on without a ninth.
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += "i w3840 h2160 f2 v190 y" + std::to_string(45 * i) + "\n";
    pt_cal rig;
    ASSERT_EQ(read_text(rig, eight + "# end\nc n0 N1 x1 y2 X3 Y4 t0\n").code, 0);
    EXPECT_EQ(rig.size(), 8u);
    // A ninth stops the reading: what follows it, a failing line included, is not read.
    pt_cal nine;
    EXPECT_EQ(read_text(nine, eight + "i w3840 h2160 f2 v190\ni w10 h10 f1\n").code, 0);
    EXPECT_EQ(nine.size(), 9u);
}

TEST(pt_cal, lines_are_bounded_in_length_and_count) {
    // One line of 8 MiB: refused just past the longest line, the rest unread.
    repeated_project_lines one_line(std::string(1 << 20, 'x'), 8);
    pt_cal long_line;
    const loaded refused = read_stream(long_line, one_line);
    EXPECT_EQ(refused.code, 5);
    EXPECT_EQ(refused.output, "Calibration text line longer than 65536 characters\n");
    EXPECT_LE(one_line.handed, (std::size_t(2) << 20));
    // A line of 8 MiB of short keys likewise.
    repeated_project_lines keys("w1 ", (std::size_t(8) << 20) / 3);
    pt_cal many_keys;
    EXPECT_EQ(read_stream(many_keys, keys).code, 5);
    EXPECT_LE(keys.handed, qvs::longest_cal_line + 8192);

    // The longest line itself is read, one character more is not.
    const std::string image = "i w4000 h3000 f2 v190 n\"";
    const std::string longest = image + std::string(qvs::longest_cal_line - image.size() - 1, 'x') + "\"";
    pt_cal at_bound, past_bound;
    EXPECT_EQ(read_text(at_bound, longest + "\n").code, 0);
    EXPECT_EQ(at_bound.size(), 1u);
    EXPECT_EQ(read_text(past_bound, longest + " \n").code, 5);

    // As many lines as a project may have (comments, control points), and one more.
    repeated_project_lines most("c n0 N1 x1 y2 X3 Y4 t0\n", 65535);
    pt_cal with_points;
    std::string text = "i w4000 h3000 f2 v190\n";
    ASSERT_EQ(read_text(with_points, text).code, 0);
    EXPECT_EQ(read_stream(with_points, most).code, 0);
    repeated_project_lines too_many("#\n", 65537);
    pt_cal endless;
    const loaded counted = read_stream(endless, too_many);
    EXPECT_EQ(counted.code, 5);
    EXPECT_EQ(counted.output, "Project text longer than 65536 lines\n");

    // Nine panorama lines are read, a tenth is refused.
    std::string nine_panoramas;
    for (int i = 0; i < 9; ++i) nine_panoramas += "p w8000 h4000 f2 v360\n";
    pt_cal nine, ten;
    EXPECT_EQ(read_text(nine, nine_panoramas).code, 0);
    const loaded tenth = read_text(ten, nine_panoramas + "p w8000 h4000 f2 v360\n");
    EXPECT_EQ(tenth.code, 5);
    EXPECT_EQ(tenth.output, "Project text with more than 9 panorama lines\n");
}

TEST(pt_cal, unterminated_quote_ends_with_its_token) {
    // A closing quote keeps blanks in the name; an unclosed one cannot swallow the keys after it.
    pt_cal model;
    ASSERT_EQ(
        read_text(model, "i n\"cam a9.jpg\" w4000 h3000 f2 v90 y10\ni w4000 n\"cam 9.jpg h3000 f2 v90 y20\n").code, 0);
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(model.pt_cameras[0].radial_coeffs(0), 0.0);
    for (const pt_camera& camera : model.pt_cameras) {
        EXPECT_EQ(camera.image_size, Eigen::Vector2d(4000, 3000));
        EXPECT_DOUBLE_EQ(camera.hfov_rad, qvs::pi / 2);
    }
    EXPECT_DOUBLE_EQ(model.pt_cameras[1].yaw, 20 * qvs::pi / 180);
}

TEST(pt_cal, panorama_line) {
    pt_cal model;
    ASSERT_EQ(read_text(model, "# nothing but comments\nm g1 i0\n").code, 0);
    EXPECT_EQ(model.pano_size, Eigen::Vector2d(2000, 1000));
    EXPECT_EQ(model.pano_projection, 2);
    EXPECT_DOUBLE_EQ(model.pano_hfov_rad, 2 * qvs::pi);
    EXPECT_EQ(model.size(), 0u);

    pt_cal no_width;
    ASSERT_EQ(read_text(no_width, "p f1 h500 v180.5\n").code, 0);
    EXPECT_EQ(no_width.pano_size, Eigen::Vector2d(0, 500));  // the line resets the size first
    EXPECT_EQ(no_width.pano_projection, 1);
    EXPECT_DOUBLE_EQ(no_width.pano_hfov_rad, 180.5 * qvs::pi / 180);
}

TEST(pt_cal, radial_limit_is_first_turning_point) {
    struct limit_case {
        const char* coefficients;
        double max_radius;
    };
    // Derivative of u (a u^3 + b u^2 + c u + d0) is 4a u^3 + 3b u^2 + 2c u + d0 with d0 = 1 - (a + b + c).
    const limit_case cases[] = {
        {"a0 b0 c0", 1000.0},
        {"a0 b0 c-0.1", 5.5},                     // 1.1 - 0.2 u
        {"a0 b-0.1 c0", std::sqrt(1.1 / 0.3)},    // 1.1 - 0.3 u^2
        {"a0 b0.1 c0", 1000.0},                   // no positive root
        {"a-0.05 b0 c0", std::cbrt(1.05 / 0.2)},  // 1.05 - 0.2 u^3
    };
    for (const limit_case& c : cases) {
        pt_cal model;
        ASSERT_EQ(read_text(model, std::string("i w100 h100 f2 v180 ") + c.coefficients + "\n").code, 0);
        EXPECT_NEAR(model.pt_cameras[0].max_radius, c.max_radius, 1e-12) << c.coefficients;
    }
}

TEST(pt_cal, queries_and_bad_ids) {
    pt_cal model;
    ASSERT_EQ(read_text(model, "i w3840.7 h2160 f2 v180\ni w1920 h1080 f0 v90\n").code, 0);
    struct query_case {
        std::function<int()> call;
        int result;
        std::string output;
    };
    const query_case cases[] = {
        {[&] { return model.cam_width(0); }, 3840, ""},
        {[&] { return model.cam_height(1); }, 1080, ""},
        {[&] { return model.cam_width(2); }, -1, "pt_cal::cam_width() invalid camera id: 2\n"},
        {[&] { return model.cam_height(2); }, -1, "pt_cal::cam_height() invalid camera id: 2\n"},
        {[&] { return model.cam_lens(0); }, -1, "pt_cal::cam_lens() function not implemented: \n"},
        {[&] { return model.cam_hfov(1); }, -1, "pt_cal::cam_hfov() function not implemented: \n"},
        {[&] { return model.cam_lens(2); }, -1, "pt_cal::cam_lens() invalid camera id: 2\n"},
        {[&] { return model.cam_hfov(7); }, -1, "pt_cal::cam_hfov() invalid camera id: 7\n"},
    };
    for (const query_case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    }

    std::vector<qvs::point_block> images(1);
    images[0][0] = Eigen::MatrixXd::Constant(1, 2, 42.0);
    Eigen::MatrixXd world = Eigen::MatrixXd::Constant(1, 3, 7.0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(model.world_to_image({block_of(Eigen::MatrixXd::Ones(2, 3))}, 2, images), qvs::model_code::unsupported);
    EXPECT_EQ(model.image_to_world(world, Eigen::MatrixXd::Zero(1, 2), 2), qvs::model_code::unsupported);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Number cameras must be in range 0..2, got: 2\nNumber cameras must be in range 0..2, got: 2\n");
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0][0](0, 0), 42.0);
    EXPECT_EQ(world(0, 0), 7.0);

    std::vector<qvs::point_block> none;
    EXPECT_EQ(model.world_to_image({}, 0, none), qvs::model_code::ok);
    EXPECT_TRUE(none.empty());
}

// Directions spread over a camera's field, in world coordinates.
Eigen::MatrixXd field_directions(const pt_camera& camera, double max_angle) {
    const int rings = 12, spokes = 16;
    Eigen::MatrixXd directions(rings * spokes + 1, 3);
    directions.row(0) << 0, 0, 1;
    int row = 1;
    for (int i = 1; i <= rings; ++i)
        for (int j = 0; j < spokes; ++j) {
            const double theta = max_angle * i / rings, phi = 2 * qvs::pi * (j + 0.3 * i) / spokes;
            directions.row(row++) << std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta);
        }
    return directions * camera.rotation;  // camera frame to world: R^T d per row
}

TEST(pt_cal, image_to_world_inverts_world_to_image) {
    struct lens_case {
        const char* line;
        double max_angle;
    };
    const lens_case cases[] = {
        {"i w4000 h3000 f0 v75 a0.01 b-0.02 c0.015 d5.5 e-4.25 g1.5 t-2 y10 p5 r-3", 0.55},
        {"i w3840 h2160 f2 v190 a0.012 b-0.03 c0.02 d12.5 e-8.25 g0.75 t-0.5 y-100 p-20 r2", 1.5},
        {"i w4000 h3000 f3 v182.5 a0.0125 b-0.035 c0.02 d4.5 e-3 g0.5 t-0.25 y45 p30 r60 C0,3800,0,3000", 1.55},
    };
    for (const char* panorama : {"p w8000 h4000 f2 v360", "p h4000 f2 v0", "p w4000 h2000 f2 v180"}) {
        for (const lens_case& c : cases) {
            pt_cal model;
            ASSERT_EQ(read_text(model, std::string(panorama) + "\n" + c.line + "\n").code, 0) << c.line;
            const Eigen::MatrixXd directions = field_directions(model.pt_cameras[0], c.max_angle);
            const Eigen::MatrixXd pixels = project(model, directions, 0);
            ASSERT_TRUE(pixels.allFinite()) << c.line;
            Eigen::MatrixXd back;
            ASSERT_EQ(model.image_to_world(back, pixels, 0), qvs::model_code::ok);
            ASSERT_EQ(back.rows(), directions.rows());
            ASSERT_EQ(back.cols(), 3);
            const double error = (back - directions).rowwise().norm().maxCoeff();
            EXPECT_LT(error, 1e-9) << panorama << " / " << c.line;
        }
    }
}

TEST(pt_cal, zero_divisors_give_finite_pixels) {
    // No panorama width, no panorama field of view, no camera field of view.
    for (const char* text : {"p h1000 f2 v360\ni w2000 h2000 f2 v180\n", "p w2000 h1000 f2 v0\ni w2000 h2000 f0 v90\n",
                             "p w2000 h1000 f2 v360\ni w2000 h2000 f2 v0\ni w2000 h2000 f0\n"}) {
        pt_cal model;
        ASSERT_EQ(read_text(model, text).code, 0) << text;
        for (std::size_t id = 0; id < model.size(); ++id) {
            Eigen::MatrixXd directions(3, 3);
            directions << 0.1, 0.2, -1, 0, 0, -1, -0.3, 0.1, -1;
            const Eigen::MatrixXd pixels = project(model, directions, id);
            EXPECT_TRUE(pixels.allFinite()) << text;
            Eigen::MatrixXd back;
            ASSERT_EQ(model.image_to_world(back, pixels, id), qvs::model_code::ok);
            EXPECT_TRUE(back.allFinite()) << text;
        }
    }
    // Without a panorama width the positions are those of any other width: it cancels out.
    pt_cal without, with;
    ASSERT_EQ(read_text(without, "p h1000 f2 v360\ni w2000 h2000 f2 v180 a0.01\n").code, 0);
    ASSERT_EQ(read_text(with, "p w7000 h1000 f2 v360\ni w2000 h2000 f2 v180 a0.01\n").code, 0);
    Eigen::MatrixXd directions(2, 3);
    directions << 1, 0, -1, 0.2, -0.4, -1;
    EXPECT_TRUE(project(without, directions, 0).isApprox(project(with, directions, 0), 1e-12));
}

TEST(pt_cal, reads_a_memory_buffer_like_the_file) {
    const std::filesystem::path file = data_dir / "hugin_four_fisheye.pto";
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LT(text.size(), 10240u);
    std::string buffer = text;
    buffer.resize(10240, '\0');  // the caller's zero-filled buffer

    pt_cal from_file, from_buffer;
    ASSERT_EQ(from_file.load(file.string().c_str()), qvs::model_code::ok);
    ASSERT_EQ(read_text(from_buffer, buffer).code, 0);
    ASSERT_EQ(from_buffer.size(), from_file.size());
    for (std::size_t i = 0; i < from_file.size(); ++i) {
        EXPECT_EQ(from_buffer.pt_cameras[i].rotation, from_file.pt_cameras[i].rotation);
        EXPECT_EQ(from_buffer.pt_cameras[i].radial_coeffs, from_file.pt_cameras[i].radial_coeffs);
    }
}

TEST(pt_cal, project_files_through_the_factory) {
    struct file_case {
        const char* name;
        std::size_t sensors;
        int width, height;
    };
    const file_case cases[] = {
        {"hugin_four_fisheye.pto", 4, 3840, 2160},
        {"ptgui_three_cropped.pts", 3, 4000, 3000},
    };
    for (const file_case& c : cases) {
        std::unique_ptr<qvs::cal> model;
        const std::string path = (data_dir / c.name).string();
        ::testing::internal::CaptureStdout();
        const int code = qvs::code_number(qvs::create_cal(model, path.c_str(), false, 0.0f));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
        ASSERT_EQ(code, 0) << c.name;
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->size(), c.sensors);
        for (std::size_t id = 0; id < c.sensors; ++id) {
            EXPECT_EQ(model->cam_width(id), c.width);
            EXPECT_EQ(model->cam_height(id), c.height);
        }
        auto* pt = dynamic_cast<pt_cal*>(model.get());
        ASSERT_NE(pt, nullptr);
        // Linked lenses share the first image's lens; each sensor sees its own yaw.
        for (std::size_t id = 1; id < c.sensors; ++id) {
            EXPECT_EQ(pt->pt_cameras[id].hfov_rad, pt->pt_cameras[0].hfov_rad);
            EXPECT_EQ(pt->pt_cameras[id].radial_coeffs, pt->pt_cameras[0].radial_coeffs);
            EXPECT_EQ(pt->pt_cameras[id].centre_shift, pt->pt_cameras[0].centre_shift);
        }
        // The direction a sensor looks along lands at its lens centre.
        for (std::size_t id = 0; id < c.sensors; ++id) {
            const pt_camera& camera = pt->pt_cameras[id];
            const Eigen::RowVector3d axis = Eigen::RowVector3d(0, 0, 1) * camera.rotation;
            const Eigen::MatrixXd pixel = project(*pt, axis, id);
            const Eigen::Vector2d centre =
                camera.image_size / 2 + camera.shear_matrix * camera.centre_shift - Eigen::Vector2d::Constant(0.5);
            EXPECT_NEAR(pixel(0, 0), centre(0), 1e-9) << c.name << " " << id;
            EXPECT_NEAR(pixel(0, 1), centre(1), 1e-9) << c.name << " " << id;
        }
    }
}

}  // namespace

namespace {

// Forward chain against values worked step by step from the lens model (rotation from yaw, pitch
// and roll; equidistant plane; rectilinear tangent; focal ratio; radial polynomial over half the
// smaller active side; shift with the crop offset; shear; half picture and half pixel). A round
// trip alone cannot see an error that the forward and inverse chains share.
TEST(pt_cal, world_to_image_worked_values) {
    struct chain_case {
        const char* text;
        double pixels[3][2];
    };
    const chain_case cases[] = {
        {"p w3600 h1800 v360\ni w4000 h3000 f2 v180 a0.01 b-0.02 c0.03 d5 e-4 g6 t-3 y10 p-5 r3 C100,3700,200,2800\n",
         {{2074.650925141527, 1624.2041695894911},
          {941.3218177310907, 858.4181263290697},
          {1858.6655860124854, 319.7206854798733}}},
        {"p w3000 h1500 v300\ni w4000 h3000 f0 v90 a0.002 b-0.01 c0.004 d-7 e2.5 g-1.5 t2 y-20 p8 r-4\n",
         {{3590.025967072177, 2465.8902437547245},
          {1369.49988937004, 703.9580263330804},
          {3150.14460717798, -793.9801195746968}}},
    };
    Eigen::MatrixXd directions(3, 3);
    directions << 0.3, -0.2, -0.9, -0.5, 0.4, -0.6, 0.1, 0.7, -0.5;
    for (const chain_case& c : cases) {
        pt_cal model;
        ASSERT_EQ(read_text(model, c.text).code, 0) << c.text;
        const Eigen::MatrixXd pixels = project(model, directions, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pixels(i, 0), c.pixels[i][0], 1e-8) << c.text << " point " << i;
            EXPECT_NEAR(pixels(i, 1), c.pixels[i][1], 1e-8) << c.text << " point " << i;
        }
    }
}

TEST(pt_cal, lens_limits) {
    // 1000 x 1000 fisheye over 180 degrees, b = -0.1: d0 = 1.1, f'(u) = 1.1 - 0.3 u^2 vanishes at
    // sqrt(11/3); the focal ratio is 1 and the normalising radius 500.
    pt_cal model;
    ASSERT_EQ(read_text(model, "i w1000 h1000 f2 v180 b-0.1\n").code, 0);
    EXPECT_NEAR(model.pt_cameras[0].max_radius, std::sqrt(11.0 / 3.0), 1e-12);
    Eigen::MatrixXd directions(2, 3);
    directions << std::sin(1.0), 0, -std::cos(1.0),  // u = 2 / pi: on the polynomial
        std::sin(3.05), 0, -std::cos(3.05);          // u = 6.1 / pi, past the limit: 1000 times out
    const Eigen::MatrixXd pixels = project(model, directions, 0);
    EXPECT_NEAR(pixels(0, 0), 836.74026102889, 1e-8);
    EXPECT_NEAR(pixels(1, 0), 971344.6528605616, 1e-6);
    EXPECT_NEAR(pixels(0, 1), 499.5, 1e-9);

    // A rectilinear sensor holds the field angle at 90 degrees: the tangent of pi/2 throws the point out.
    pt_cal flat;
    ASSERT_EQ(read_text(flat, "i w1000 h1000 f0 v90\n").code, 0);
    Eigen::MatrixXd sideways(1, 3);
    sideways << std::sin(1.8), 0, -std::cos(1.8);
    EXPECT_GT(project(flat, sideways, 0)(0, 0), 1e15);

    // Inverse polynomial -0.5 r^2 + 1.5 r = u: the real root nearest to u, or 1000 without one.
    const Eigen::Vector4d radial(0.0, 0.0, -0.5, 1.5);
    Eigen::MatrixX2d plane(3, 2);
    plane << 0.3, 0.4,  // u = 0.5: roots (3 -+ sqrt 5) / 2, the nearer 0.381966
        1.2, 0.0,       // u = 1.2: 2.25 - 2.4 < 0, no real root
        0.0, 0.0;       // the lens centre stays
    const Eigen::MatrixX2d undistorted = qvs::pt_lens_polynomial_inverse(plane, radial, 1.0);
    const double nearest = (3.0 - std::sqrt(5.0)) / 2.0 / 0.5;
    EXPECT_NEAR(undistorted(0, 0), 0.3 * nearest, 1e-12);
    EXPECT_NEAR(undistorted(0, 1), 0.4 * nearest, 1e-12);
    EXPECT_NEAR(undistorted(1, 0), 1200.0, 1e-9);
    EXPECT_EQ(undistorted(2, 0), 0.0);
    EXPECT_EQ(undistorted(2, 1), 0.0);
}

}  // namespace
