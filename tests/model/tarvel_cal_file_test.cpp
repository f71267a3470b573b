// The calibration text: reader and writer, queries, the factory, and the projections.

#include "cal.h"
#include "model_projection.h"
#include "pt_cal.h"
#include "tarvel_cal_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace {

using qvs::camera_info;
using qvs::camera_model;
using qvs::tarvel_cal_file;

// A fresh folder of this test program, removed at the end.
std::string temp_path(const std::string& name) {
    static const temp_folder folder;
    return folder / name;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// True when a temporary file of the writer is left beside the target.
bool temporary_left(const std::string& target) {
    const std::filesystem::path t(target);
    for (const auto& entry : std::filesystem::directory_iterator(t.parent_path()))
        if (entry.path().filename().string().rfind(t.filename().string() + ".part", 0) == 0) return true;
    return false;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fisheye sensor of a horizontal ring, looking along azimuth `phi` (z up), its centre 35 mm out.
camera_model ring_sensor(double phi, double linearity, double rho0, double rho1, double rho2) {
    const double f = 1100.0, cx = 1919.5, cy = 1079.5;
    const Eigen::Vector3d axis(std::cos(phi), std::sin(phi), 0.0);
    const Eigen::Vector3d right(std::sin(phi), -std::cos(phi), 0.0);
    const Eigen::Vector3d down(0.0, 0.0, -1.0);
    const Eigen::Vector3d h = f * right + cx * axis;
    const Eigen::Vector3d v = f * down + cy * axis;
    camera_model m;
    m[qvs::C_0] = 35.0 * axis(0);
    m[qvs::C_1] = 35.0 * axis(1);
    m[qvs::C_2] = 4.5;
    m[qvs::A_th] = qvs::pi / 2;
    m[qvs::A_ph] = phi;
    m[qvs::H_0] = h(0);
    m[qvs::H_1] = h(1);
    m[qvs::H_2] = h(2);
    m[qvs::V_0] = v(0);
    m[qvs::V_1] = v(1);
    m[qvs::V_2] = v(2);
    m[qvs::O_th] = qvs::pi / 2 + 0.01;  // optical axis slightly off the camera axis
    m[qvs::O_ph] = phi - 0.005;
    m[qvs::rho_0] = rho0;
    m[qvs::rho_1] = rho1;
    m[qvs::rho_2] = rho2;
    m[qvs::L] = linearity;
    m[qvs::LAMBDA] = linearity >= 0 ? linearity * linearity : -linearity * linearity / 2;
    return m;
}

struct run {
    int code;
    std::string output;
};

run capture(const std::function<int()>& call) {
    ::testing::internal::CaptureStdout();
    const int code = call();
    return {code, ::testing::internal::GetCapturedStdout()};
}

// A model code is captured by its number: the numbers are what callers outside see.
run capture(const std::function<qvs::model_code()>& call) {
    return capture([&] { return qvs::code_number(call()); });
}

// Value as the text holds it: six significant digits.
double six_digits(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return std::strtod(text, nullptr);
}

TEST(cal_text, writes_the_text_exactly) {
    tarvel_cal_file file(1.0f);
    file.camera_infos = {camera_info{3840, 2160, 190.0f, 1}, camera_info{1920, 1080, 95.25f, 0}};
    camera_model m;
    m[qvs::C_0] = 3.14159265;
    m[qvs::C_2] = 1234567.0;
    m[qvs::A_th] = 0.00001;
    m[qvs::H_0] = 2160.0;
    m[qvs::LAMBDA] = -0.125;
    file.models = {m, camera_model{}};
    const std::string path = temp_path("exact.cal");
    ASSERT_EQ(file.write(path.c_str()), qvs::model_code::ok);
    EXPECT_EQ(read_file(path), "Width:3840 Height:2160 Lens:1 Hfov:190\r\n"
                               "Width:1920 Height:1080 Lens:0 Hfov:95.25\r\n"
                               "C_0:3.14159 C_2:1.23457e+06 A_th:1e-05 H_0:2160 LAMBDA:-0.125\r\n"
                               "\r\n");
    EXPECT_FALSE(temporary_left(path));
}

TEST(cal_text, write_then_read_keeps_six_digits) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-5000.0, 5000.0);
    std::uniform_real_distribution<double> small(-1e-3, 1e-3);
    tarvel_cal_file written(2.5f);
    for (int i = 0; i < 8; ++i) {
        written.camera_infos.push_back(camera_info{3840 + i, 2160 - i, 190.123456f + i, i % 3});
        camera_model m;
        // The lens's own values (distortion, linearity) small, as a lens has them: the reader refuses others.
        for (int p = 0; p < qvs::parameter_count; ++p)
            m[static_cast<qvs::parameter_name>(p)] =
                p % 3 == 0 || (p >= qvs::rho_0 && p <= qvs::L) ? small(random) : value(random);
        written.models.push_back(m);
    }
    const std::string path = temp_path("round_trip.cal");
    ASSERT_EQ(written.write(path.c_str()), qvs::model_code::ok);

    tarvel_cal_file read(2.5f);
    ASSERT_EQ(read.load(path.c_str()), qvs::model_code::ok);
    ASSERT_EQ(read.size(), 8u);
    ASSERT_EQ(read.camera_infos.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(read.cam_width(i), written.camera_infos[i].width);
        EXPECT_EQ(read.cam_height(i), written.camera_infos[i].height);
        EXPECT_EQ(read.cam_lens(i), written.camera_infos[i].lens);
        EXPECT_EQ(read.camera_infos[i].hfov, static_cast<float>(six_digits(written.camera_infos[i].hfov)));
        ASSERT_EQ(read.models[i].size(), static_cast<std::size_t>(qvs::parameter_count));
        // The angles are written folded into their ranges (the same directions).
        camera_model folded = written.models[i];
        qvs::fold_model_angles(folded);
        for (const auto& entry : folded)
            EXPECT_EQ(read.models[i].at(entry.first), six_digits(entry.second)) << i << " " << entry.first;
    }
}

// A solve can leave an azimuth a hundred thousand radians out, where six significant digits keep no
// direction at all: the text holds the same directions folded into range, so it reads back as solved.
TEST(cal_text, angles_are_written_in_range_as_the_same_directions) {
    tarvel_cal_file written(1.0f);
    written.camera_infos = {camera_info{3840, 2160, 190.0f, 1}};
    camera_model m = ring_sensor(2.0, -0.45, 0.01, -0.002, 0.0);
    const Eigen::Vector3d o = qvs::unit_from_angles(m[qvs::O_th], m[qvs::O_ph]);
    m[qvs::A_ph] += 2.0 * qvs::pi;  // a turn away: 8.28319
    // The same lens axis named from beyond the pole, at an azimuth 209935 turns out (-1.31906e+06).
    m[qvs::O_th] = -m[qvs::O_th];
    m[qvs::O_ph] = std::atan2(o.y(), o.x()) + qvs::pi - 2.0 * qvs::pi * 209935.0;
    ASSERT_LT((qvs::unit_from_angles(m[qvs::O_th], m[qvs::O_ph]) - o).norm(), 1e-9);
    written.models = {m};
    const std::string path = temp_path("folded.cal");
    ASSERT_EQ(written.write(path.c_str()), qvs::model_code::ok);
    const std::string text = read_file(path);
    EXPECT_NE(text.find(" A_ph:2 "), std::string::npos) << text;
    EXPECT_EQ(text.find("e+0"), std::string::npos) << text;
    tarvel_cal_file read(1.0f);
    ASSERT_EQ(read.load(path.c_str()), qvs::model_code::ok);
    camera_model back = read.models.at(0);
    EXPECT_GE(back[qvs::O_th], 0.0);
    EXPECT_LE(std::fabs(back[qvs::O_ph]), qvs::pi);
    // Projections of the text as read back against the solved model, over the whole fisheye field.
    qvs::world_points p(40, 3);
    const Eigen::Vector3d c(m[qvs::C_0], m[qvs::C_1], m[qvs::C_2]);
    for (int i = 0; i < 40; ++i) {
        const double field = (i % 5) * 0.4, around = (i / 5) * qvs::pi / 4.0;
        const Eigen::Vector3d d(std::cos(2.0) * std::cos(field) - std::sin(2.0) * std::sin(field) * std::cos(around),
                                std::sin(2.0) * std::cos(field) + std::cos(2.0) * std::sin(field) * std::cos(around),
                                std::sin(field) * std::sin(around));
        p.row(i) = (c + 1000.0 * d).transpose();
    }
    Eigen::VectorXd x0, y0, x1, y1;
    qvs::derivative_map dx, dy;
    const bool values_only = false;
    qvs::model_project(x0, y0, dx, dy, p, m, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), values_only, {});
    qvs::model_project(x1, y1, dx, dy, p, back, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), values_only, {});
    EXPECT_LT((x1 - x0).cwiseAbs().maxCoeff(), 0.02);
    EXPECT_LT((y1 - y0).cwiseAbs().maxCoeff(), 0.02);
}

TEST(cal_text, reader_cases) {
    struct read_case {
        std::string text;
        int code;
        std::string output;
        std::size_t models;
        std::size_t cameras;
    };
    const read_case cases[] = {
        {"", 0, "", 0, 0},
        {"Width:3840 Height:2160 Lens:3 Hfov:190\n", 5, "Lens expects 0, 1 or 2, got: '3', in value: 3\n", 0, 0},
        {"Width:1 Lens:1\nC_0:1\nLens:-1\nC_0:2\n", 5, "Lens expects 0, 1 or 2, got: '-1', in value: -1\n", 1, 1},
        // An unknown key skips the rest of its line; the line is still stored and reading goes on.
        {"Width:3840 Focal:5 Height:2160\nC_0:1 C_1:2\n", 5, "parameter not recognised: Focal\n", 1, 1},
        {"C_0:1 Gain:3 C_1:2\nWidth:3840\n", 5, "parameter not recognised: Gain\n", 1, 1},
        // A blank line is one more camera record.
        {"Width:1 Height:2 Lens:0 Hfov:3\n\nC_0:1\n", 0, "", 1, 2},
        {"Width:1 Height:2 Lens:0 Hfov:3\r\n\r\nC_0:1\r\n", 0, "", 1, 2},
        {"Width:1 Height:2 Lens:0 Hfov:3\nC_0:1", 0, "", 1, 1},  // the last line needs no line end
    };
    for (const read_case& c : cases) {
        const std::string path = temp_path("reader.cal");
        write_file(path, c.text);
        tarvel_cal_file file(1.0f);
        const run result = capture([&] { return file.load(path.c_str()); });
        EXPECT_EQ(result.code, c.code) << c.text;
        EXPECT_EQ(result.output, c.output) << c.text;
        EXPECT_EQ(file.models.size(), c.models) << c.text;
        EXPECT_EQ(file.camera_infos.size(), c.cameras) << c.text;
    }
}

TEST(cal_text, reader_values) {
    std::istringstream in("Width:640\n"  // before any full camera line the other fields are zero
                          "Width:3840 Height:2160 Lens:2 Hfov:190.9\r\n"
                          "Width:1920\tHeight:1080\r\n"  // keeps the lens and field of view before it
                          "Hfov:12.5abc Width:x\r\n"     // numbers read as far as they go, or as 0
                          "C_0:1 C_0:2 L:-0.5 LAMBDA:-0.125\r\n");
    std::vector<camera_model> models;
    std::vector<camera_info> cameras;
    ASSERT_EQ(qvs::read_cal_text(in, models, cameras), qvs::model_code::ok);
    ASSERT_EQ(cameras.size(), 4u);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(cameras[0].width, 640);
    EXPECT_EQ(cameras[0].height, 0);
    EXPECT_EQ(cameras[0].lens, 0);
    EXPECT_EQ(cameras[0].hfov, 0.0f);
    cameras.erase(cameras.begin());
    EXPECT_EQ(cameras[1].width, 1920);
    EXPECT_EQ(cameras[1].height, 1080);
    EXPECT_EQ(cameras[1].lens, 2);
    EXPECT_EQ(cameras[1].hfov, 190.9f);
    EXPECT_EQ(cameras[2].hfov, 12.5f);
    EXPECT_EQ(cameras[2].width, 0);
    EXPECT_EQ(models[0].at(qvs::C_0), 2.0);
    EXPECT_EQ(models[0].at(qvs::L), -0.5);
    EXPECT_EQ(models[0].size(), 3u);

    tarvel_cal_file file(1.0f);
    file.camera_infos = cameras;
    file.models = {models[0], models[0], models[0]};
    EXPECT_EQ(file.cam_hfov(0), 190);
}

TEST(cal_text, field_of_view_beyond_int_saturates) {
    // 1e39 is beyond float and reads as the largest float; 1e10 and its negative are beyond int.
    std::istringstream in("Hfov:1e10\nHfov:1e39\nHfov:-1e10\nHfov:-0.9\nC_0:1\nC_0:1\nC_0:1\nC_0:1\n");
    tarvel_cal_file file(1.0f);
    ASSERT_EQ(qvs::read_cal_text(in, file.models, file.camera_infos, qvs::unknown_key_policy::report),
              qvs::model_code::ok);
    const int expected[] = {INT_MAX, INT_MAX, INT_MIN, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(file.cam_hfov(i), expected[i]) << i;
}

TEST(cal_text, memory_buffer_with_silent_unknown_keys) {
    // The lookup-table library hands a zero-filled 10240-byte buffer; the zeros form a last line.
    std::string text;
    for (int i = 0; i < 4; ++i) text += "Width:3840 Height:2160 Lens:1 Hfov:190\n";
    for (int i = 0; i < 4; ++i) text += "C_0:" + std::to_string(i) + " Other:1 C_1:5\n";
    text.resize(10240, '\0');
    std::istringstream in(text);
    std::vector<camera_model> models;
    std::vector<camera_info> cameras;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qvs::read_cal_text(in, models, cameras, qvs::unknown_key_policy::silent), qvs::model_code::ok);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(cameras.size(), 5u);
    EXPECT_EQ(models[3].at(qvs::C_0), 3.0);
    EXPECT_EQ(models[3].count(qvs::C_1), 0u);
}

TEST(cal_text, ids_check_both_lists) {
    tarvel_cal_file file(1.0f);
    file.camera_infos = {camera_info{3840, 2160, 190.9f, 1}};
    file.models = {ring_sensor(0, 0, 0, 0, 0), ring_sensor(1, 0, 0, 0, 0)};  // a model without a camera line
    struct id_case {
        std::function<int()> call;
        int result;
        std::string output;
    };
    Eigen::MatrixXd world;
    std::vector<qvs::point_block> images;
    const id_case cases[] = {
        {[&] { return file.cam_width(0); }, 3840, ""},
        {[&] { return file.cam_hfov(0); }, 190, ""},
        {[&] { return file.cam_width(1); }, -1, "tarvel_cal_file::cam_width() invalid camera id: 1\n"},
        {[&] { return file.cam_height(2); }, -1, "tarvel_cal_file::cam_height() invalid camera id: 2\n"},
        {[&] { return file.cam_lens(1); }, -1, "tarvel_cal_file::cam_lens() invalid camera id: 1\n"},
        {[&] { return file.cam_hfov(9); }, -1, "tarvel_cal_file::cam_hfov() invalid camera id: 9\n"},
        {[&] { return qvs::code_number(file.world_to_image(std::vector<qvs::point_block>(1), 1, images)); }, 7,
         "tarvel_cal_file::world_to_image() invalid camera id: 1\n"},
        {[&] { return qvs::code_number(file.image_to_world(world, Eigen::MatrixXd::Zero(1, 2), 1)); }, 7,
         "tarvel_cal_file::image_to_world() invalid camera id: 1\n"},
    };
    for (const id_case& c : cases) {
        const run result = capture(c.call);
        EXPECT_EQ(result.code, c.result);
        EXPECT_EQ(result.output, c.output);
    }
    EXPECT_TRUE(images.empty());
}

TEST(cal_text, write_failures_leave_the_old_file) {
    tarvel_cal_file file(1.0f);
    file.camera_infos = {camera_info{1, 2, 3.0f, 0}};
    const std::string missing = temp_path("no_such_folder/x.cal");
    run result = capture([&] { return file.write(missing.c_str()); });
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.output, "Couldn't open: " + missing + "\n");

    // A folder where the file should go: the text cannot be put in place.
    const std::string folder = temp_path("folder.cal");
    std::filesystem::create_directories(folder);
    result = capture([&] { return file.write(folder.c_str()); });
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.output, "Couldn't write: " + folder + "\n");
    EXPECT_FALSE(temporary_left(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(create_cal, factory_messages_and_codes) {
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "Width:3840 Height:2160 Lens:1 Hfov:190\n";
    for (int i = 0; i < 9; ++i) nine += "C_0:1\n";
    std::string one = "Width:3840 Height:2160 Lens:1 Hfov:190\nC_0:1\n";
    struct factory_case {
        const char* name;
        std::string text;  // empty: no file
        bool tarvel;
        int code;
        std::string output;  // %s stands for the path
        bool object;
    };
    const factory_case cases[] = {
        {"missing.cal", "", true, 3, "Couldn't open: %s\nLoading Calibration data failed\n", true},
        {"missing.pto", "", false, 3, "Couldn't open: %s\nLoading Calibration data failed\n", true},
        {"folder", "", true, 3, "Couldn't open: %s\nLoading Calibration data failed\n", true},
        {"folder", "", false, 3, "Couldn't open: %s\nLoading Calibration data failed\n", true},
        {"empty.cal", "\n", true, 7, "Number of cameras must be in range 1..8, got: 0\n", false},
        {"nine.cal", nine, true, 7, "Number of cameras must be in range 1..8, got: 9\n", false},
        {"one.cal", one, true, 0, "", true},
        {"lens.cal", "Lens:7\n", true, 5,
         "Lens expects 0, 1 or 2, got: '7', in value: 7\nLoading Calibration data failed\n", true},
        {"unknown.cal", one + "Focal:5\n", true, 5,
         "parameter not recognised: Focal\nLoading Calibration data failed\n", true},
        {"none.pto", "p w100 h50\n# no image lines\n", false, 7, "Number of cameras must be in range 1..8, got: 0\n",
         false},
        {"f1.pto", "i w100 h50 f1 v90\n", false, 7,
         "Image projection 1 not supported (only 0,2,3)\nLoading Calibration data failed\n", true},
    };
    for (const factory_case& c : cases) {
        const std::string path = temp_path(c.name);
        if (std::string(c.name) == "folder")
            std::filesystem::create_directories(path);
        else
            std::filesystem::remove(path);
        if (!c.text.empty()) write_file(path, c.text);
        // An object left from an earlier call, to see it replaced or released.
        std::unique_ptr<qvs::cal> model(new tarvel_cal_file(1.0f));
        const run result = capture([&] { return qvs::create_cal(model, path.c_str(), c.tarvel, 2.0f); });
        std::string expected = c.output;
        const std::size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.output, expected) << c.name;
        EXPECT_EQ(model != nullptr, c.object) << c.name;
        if (model) {
            if (c.tarvel)
                EXPECT_NE(dynamic_cast<tarvel_cal_file*>(model.get()), nullptr);
            else
                EXPECT_NE(dynamic_cast<qvs::pt_cal*>(model.get()), nullptr);
        }
    }
}

// Directions within `max_angle` of a sensor's axis (azimuth phi, horizontal).
Eigen::MatrixXd directions_around(double phi, double max_angle) {
    const int rings = 10, spokes = 12;
    Eigen::MatrixXd d(rings * spokes, 3);
    const Eigen::Vector3d axis(std::cos(phi), std::sin(phi), 0), right(std::sin(phi), -std::cos(phi), 0), up(0, 0, 1);
    int row = 0;
    for (int i = 1; i <= rings; ++i)
        for (int j = 0; j < spokes; ++j) {
            const double theta = max_angle * i / rings, psi = 2 * qvs::pi * (j + 0.25 * i) / spokes;
            const Eigen::Vector3d v =
                std::cos(theta) * axis + std::sin(theta) * (std::cos(psi) * right + std::sin(psi) * up);
            d.row(row++) = v.transpose();
        }
    return d;
}

TEST(cal_text, image_to_world_inverts_world_to_image) {
    struct lens_case {
        const char* name;
        double linearity, rho0, rho1, rho2, max_angle;
    };
    const lens_case cases[] = {
        {"pinhole", 1.0, 0, 0, 0, 1.0},
        {"equidistant", 0.0, 0, 0, 0, 1.6},
        {"equisolid", -0.5, 0, 0, 0, 1.6},
        {"distorted", 0.0, 0.01, -0.004, 0.0002, 1.5},
    };
    for (const float scale : {0.5f, 10.0f}) {
        for (const lens_case& c : cases) {
            tarvel_cal_file file(scale);
            for (int i = 0; i < 4; ++i) {
                file.models.push_back(ring_sensor(i * qvs::pi / 2, c.linearity, c.rho0, c.rho1, c.rho2));
                file.camera_infos.push_back(camera_info{3840, 2160, 190.0f, 1});
            }
            for (std::size_t id = 0; id < 4; ++id) {
                const Eigen::MatrixXd directions = directions_around(id * qvs::pi / 2, c.max_angle);
                std::vector<qvs::point_block> images;
                qvs::point_block block;
                block[0] = directions;
                block[255] = directions.topRows(3);
                ASSERT_EQ(file.world_to_image({block}, id, images), qvs::model_code::ok);
                ASSERT_EQ(images.size(), 1u);
                ASSERT_EQ(images[0][1].rows(), 0);
                ASSERT_EQ(images[0][255].rows(), 3);
                Eigen::MatrixXd world;
                ASSERT_EQ(file.image_to_world(world, images[0][0], id), qvs::model_code::ok);
                ASSERT_EQ(world.rows(), directions.rows());
                const Eigen::MatrixXd back = world / (static_cast<double>(scale) * 1000.0);
                const double error = (back - directions).rowwise().norm().maxCoeff();
                EXPECT_LT(error, 1e-9) << c.name << " sensor " << id << " scale " << scale;
            }
        }
    }
}

// An endless text of "L:1" model lines handed out a block at a time, counting what the reader takes.
class endless_model_lines : public std::streambuf {
public:
    std::size_t handed = 0;

protected:
    int_type underflow() override {
        if (handed >= (std::size_t(16) << 20)) return traits_type::eof();
        for (std::size_t i = 0; i < sizeof block; i += 4) std::memcpy(block + i, "L:1\n", 4);
        setg(block, block, block + sizeof block);
        handed += sizeof block;
        return traits_type::to_int_type(block[0]);
    }

private:
    char block[4096];
};

TEST(cal_text, reading_stops_past_what_eight_sensors_need) {
    // 16 MiB of model lines: reading stops at the ninth, the rest never read.
    endless_model_lines source;
    std::istream in(&source);
    std::vector<camera_model> models;
    std::vector<camera_info> cameras;
    EXPECT_EQ(qvs::read_cal_text(in, models, cameras, qvs::unknown_key_policy::silent), qvs::model_code::ok);
    EXPECT_LE(source.handed, 4096u);
    EXPECT_EQ(models.size(), 9u);

    const std::string camera = "Width:3840 Height:2160 Lens:1 Hfov:190\r\n", model = "C_0:1 L:1\r\n";
    std::string eight_cameras, eight_models;
    for (int i = 0; i < 8; ++i) eight_cameras += camera;
    for (int i = 0; i < 8; ++i) eight_models += model;
    struct line_case {
        const char* what;
        std::string text;
        qvs::model_code code;
        std::size_t models, cameras;
    } cases[] = {
        {"eight sensors and a blank line", eight_cameras + eight_models + "\r\n", qvs::model_code::ok, 8, 9},
        {"nine sensors and more", eight_cameras + camera + eight_models + model + model + camera, qvs::model_code::ok,
         9, 9},
        {"a tenth camera line", eight_cameras + camera + "\r\n" + eight_models, qvs::model_code::invalid_content, 0, 9},
        {"blank lines only", std::string(1 << 20, '\n'), qvs::model_code::invalid_content, 0, 9},
    };
    for (const line_case& c : cases) {
        std::istringstream text(c.text);
        models.clear();
        cameras.clear();
        EXPECT_EQ(qvs::read_cal_text(text, models, cameras), c.code) << c.what;
        EXPECT_EQ(models.size(), c.models) << c.what;
        EXPECT_EQ(cameras.size(), c.cameras) << c.what;
    }

    // Through the factory, the long file is refused as too many sensors, as a short one of nine is.
    const std::string path = temp_path("long_model_lines.txt");
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < (4 << 20); ++i) out << "L:1\n";
    }
    std::unique_ptr<qvs::cal> loaded;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qvs::create_cal(loaded, path.c_str(), true, 1.0f), qvs::model_code::unsupported);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Number of cameras must be in range 1..8, got: 9\n");
}

// One line of `size` characters and no line end: a model line whose one value goes on and on.
class endless_line : public std::streambuf {
public:
    explicit endless_line(std::size_t size) : size_(size) {}
    std::size_t handed = 0;

protected:
    int_type underflow() override {
        if (handed >= size_) return traits_type::eof();
        std::memset(block, '1', sizeof block);
        if (handed == 0) std::memcpy(block, "C_0:", 4);
        setg(block, block, block + sizeof block);
        handed += sizeof block;
        return traits_type::to_int_type(block[0]);
    }

private:
    std::size_t size_;
    char block[4096];
};

TEST(cal_text, a_line_past_the_longest_is_refused_unread) {
    // 256 MiB in one line: reading stops just past the longest line a text may have.
    endless_line source(std::size_t(256) << 20);
    std::istream in(&source);
    std::vector<camera_model> models;
    std::vector<camera_info> cameras;
    const run result = capture([&] { return qvs::read_cal_text(in, models, cameras); });
    EXPECT_EQ(result.code, 5);
    EXPECT_EQ(result.output, "Calibration text line longer than 65536 characters\n");
    EXPECT_LE(source.handed, qvs::longest_cal_line + 4096);
    EXPECT_TRUE(models.empty());

    // The longest line itself is read, with or without its end; one character more is not.
    const std::string longest = "C_0:1" + std::string(qvs::longest_cal_line - 5, ' ');
    for (const std::string& text : {longest, longest + "\n", longest + "1\n"}) {
        std::istringstream lines(text);
        models.clear();
        EXPECT_EQ(capture([&] { return qvs::read_cal_text(lines, models, cameras); }).code,
                  text.size() > qvs::longest_cal_line + 1 ? 5 : 0)
            << text.size();
        EXPECT_EQ(models.size(), text.size() > qvs::longest_cal_line + 1 ? 0u : 1u);
    }

    // A file of one such line (1 MiB here), through the factory.
    const std::string path = temp_path("one_long_line.cal");
    write_file(path, "Width:3840 " + std::string(1 << 20, ' '));
    std::unique_ptr<qvs::cal> loaded;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qvs::create_cal(loaded, path.c_str(), true, 1.0f), qvs::model_code::invalid_content);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Calibration text line longer than 65536 characters\nLoading Calibration data failed\n");
}

TEST(cal_text, sensor_sizes_are_bounded) {
    const std::string model = "C_0:1 L:1\r\n";
    struct {
        std::string camera;
        int code;
        std::string output;
    } cases[] = {
        {"Width:16384 Height:16384 Lens:1 Hfov:190\r\n", 0, ""},
        {"Width:3840 Height:2160 Lens:1 Hfov:190\r\n", 0, ""},
        {"Width:32768 Height:32768 Lens:1 Hfov:190\r\n", 5,
         "Sensor size 32768 x 32768 is larger than 16384 x 16384, the largest a sensor can be\n"},
        {"Width:16385 Height:2160 Lens:1 Hfov:190\r\n", 5,
         "Sensor size 16385 x 2160 is larger than 16384 x 16384, the largest a sensor can be\n"},
        {"Width:3840 Height:99999999999 Lens:1 Hfov:190\r\n", 5,
         "Sensor size 3840 x 2147483647 is larger than 16384 x 16384, the largest a sensor can be\n"},
    };
    for (const auto& c : cases) {
        const std::string path = temp_path("sensor_size.cal");
        // The second sensor's camera line is the one that tells.
        write_file(path, "Width:3840 Height:2160 Lens:1 Hfov:190\r\n" + c.camera + model + model);
        tarvel_cal_file file(1.0f);
        const run result = capture([&] { return file.load(path.c_str()); });
        EXPECT_EQ(result.code, c.code) << c.camera;
        EXPECT_EQ(result.output, c.output) << c.camera;
    }
}

// The values that make a sensor's tables degenerate, which no lens has, are refused as the text is
// read, with the line and the bounds; every value a lens or a fit of one has is read.
TEST(cal_text, model_values_outside_any_lens_are_refused) {
    const std::string camera = "Width:3840 Height:2160 Lens:1 Hfov:190\r\n";
    const std::string good = "C_0:10 C_1:-5 C_2:3 A_th:1.5708 A_ph:0 H_0:1919.5 H_1:-1100 H_2:0 V_0:1079.5 V_1:0 "
                             "V_2:-1100 O_th:1.5708 O_ph:0 rho_0:0.004 rho_1:-0.002 rho_2:0 L:-0.5 LAMBDA:-0.125\r\n";
    struct {
        std::string values;  // appended to the second sensor's model line, overriding
        int code;
        std::string output;
    } cases[] = {
        {"", 0, ""},
        // Every projection a lens has, and well beyond.
        {" L:1", 0, ""},
        {" L:0", 0, ""},
        {" L:-1", 0, ""},
        {" L:10", 0, ""},
        {" L:-10", 0, ""},
        {" rho_0:-0.99 rho_1:100 rho_2:-10000", 0, ""},
        {" rho_0:10 rho_1:-100 rho_2:10000", 0, ""},
        // An angle a solve left far out of its range reads as the same direction.
        {" A_ph:-1.31908e+06 O_th:7e+08", 0, ""},
        {" LAMBDA:1e+300", 0, ""},
        {" H_0:1e9 C_2:-1e9", 0, ""},
        // Past them.
        {" L:1e300", 5, "Model line 2: L:1e+300 is outside any lens, [-10, 10]\n"},
        {" L:10.5", 5, "Model line 2: L:10.5 is outside any lens, [-10, 10]\n"},
        {" L:-11", 5, "Model line 2: L:-11 is outside any lens, [-10, 10]\n"},
        {" rho_0:-1", 5, "Model line 2: rho_0:-1 is outside any lens, (-1, 10]\n"},
        {" rho_0:-3", 5, "Model line 2: rho_0:-3 is outside any lens, (-1, 10]\n"},
        {" rho_0:11", 5, "Model line 2: rho_0:11 is outside any lens, (-1, 10]\n"},
        {" rho_1:-1e300", 5, "Model line 2: rho_1:-1e+300 is outside any lens, [-100, 100]\n"},
        {" rho_2:20000", 5, "Model line 2: rho_2:20000 is outside any lens, [-10000, 10000]\n"},
        {" H_1:1e300", 5, "Model line 2: H_1:1e+300 is outside any lens, [-1e+09, 1e+09]\n"},
        {" C_0:-2e9", 5, "Model line 2: C_0:-2e+09 is outside any lens, [-1e+09, 1e+09]\n"},
        // A value past what a double holds reads as the largest one.
        {" V_2:1e400", 5, "Model line 2: V_2:1.79769e+308 is outside any lens, [-1e+09, 1e+09]\n"},
    };
    for (const auto& c : cases) {
        std::string second = good;
        second.insert(second.size() - 2, c.values);
        std::istringstream text(camera + camera + good + second);
        std::vector<camera_model> models;
        std::vector<camera_info> cameras;
        const run result = capture([&] { return qvs::read_cal_text(text, models, cameras); });
        EXPECT_EQ(result.code, c.code) << c.values;
        EXPECT_EQ(result.output, c.output) << c.values;
        EXPECT_EQ(models.size(), c.code == 0 ? 2u : 1u) << c.values;
    }

    // Through the factory, the tables' road: the text is refused before any table is made.
    const std::string path = temp_path("degenerate_lens.cal");
    write_file(path, camera + good.substr(0, good.size() - 2) + " L:1e300\r\n");
    std::unique_ptr<qvs::cal> loaded;
    const run refused = capture([&] { return qvs::create_cal(loaded, path.c_str(), true, 1.0f); });
    EXPECT_EQ(refused.code, 5);
    EXPECT_EQ(refused.output,
              "Model line 1: L:1e+300 is outside any lens, [-10, 10]\nLoading Calibration data failed\n");
}

}  // namespace
