// The offline stitch model end to end: a sensor of the synthetic rig renders the scene into the
// canvas through a cube table made by the rig's own projection, and the rendering must show
// the scene where the panorama geometry says it lies.
#include "scene_rig.h"
#include "stitch_model.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>

using namespace qvs;
namespace fs = std::filesystem;

namespace {

// Every file this test program writes goes to a fresh folder of its own, removed at the end.
const temp_folder work_folder(true);

// A quarter-size sensor keeps the fixture quick; the geometry is the rig's.
qvs_scene::fisheye_sensor small_sensor(int index) {
    qvs_scene::fisheye_sensor s = qvs_scene::make_rig(qvs_scene::panorama_setup{})[size_t(index)];
    s.width = 960;
    s.height = 540;
    s.f /= 4;
    s.cx = 479.5;
    s.cy = 269.5;
    return s;
}

stitch_model_config canvas_config(const qvs_scene::fisheye_sensor& s) {
    stitch_model_config c;
    c.u32Camera = 1;
    c.src_width = uint32_t(s.width);
    c.src_height = uint32_t(s.height);
    c.dst_width = 2040;
    c.dst_height = 904;
    c.centre_x = 1020;
    c.centre_y = 452;
    c.fov_x = 36000;
    c.fov_y = 16000;
    c.ori_roll = 9000;
    c.rot_yaw = 6500;
    return c;
}

class StitchOffline : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::current_path() / "stitch_offline_fixture";
        fs::create_directories(folder);
        sensor = small_sensor(1);
        pano = qvs_scene::panorama_setup{};
        sc = qvs_scene::make_scene(pano);
        ASSERT_TRUE(cv::imwrite((folder / "camera_1.jpg").string(), qvs_scene::render_sensor(sensor, sc),
                                {cv::IMWRITE_JPEG_QUALITY, 97}));
        table.assign(1024 * 512, 0);
        qvs_scene::make_cube_table(sensor, pano.stitch_distance, 0, table.data());
        address = uint64_t(reinterpret_cast<uintptr_t>(table.data()));
    }
    fs::path folder;
    qvs_scene::fisheye_sensor sensor;
    qvs_scene::panorama_setup pano;
    qvs_scene::scene sc;
    std::vector<uint64_t> table;
    uint64_t address = 0;
};

}  // namespace

TEST_F(StitchOffline, RenderingShowsTheSceneWhereThePanoramaPutsIt) {
    cam_strip strip;
    const std::string prefix = (folder / "camera_1").string();
    ASSERT_EQ(stitch_offline(canvas_config(sensor), 2, 0, prefix.c_str(), &address, &strip), tuning_code::ok);
    ASSERT_EQ(strip.picture.cols, 2432);
    ASSERT_EQ(strip.picture.rows, 1344);
    EXPECT_EQ(strip.y, 0);
    EXPECT_EQ(strip.h, 904);
    // Sensor 1 looks at longitude -45 degrees (canvas column 765); near the poles its long
    // axis sees every longitude, so its rectangle spans the canvas.
    EXPECT_LE(strip.x, 765 - 300);
    EXPECT_GE(strip.x + strip.w, 765 + 300);
    // Uncovered canvas is neutral grey.
    EXPECT_EQ(strip.picture.at<cv::Vec3b>(192 + 450, 192 + 1800), cv::Vec3b(128, 128, 128));

    // The scene as the panorama geometry places it, sampled straight from the texture.
    const auto m = qvs_scene::panorama_rotation(pano);
    const double pi = 3.141592653589793, size_x = 1020, size_y = 509;
    const cv::Rect inner(765 - 150, 200, 300, 500);  // well inside the sensor's view
    cv::Mat expected(inner.height, inner.width, CV_8UC3);
    for (int y = 0; y < inner.height; ++y)
        for (int x = 0; x < inner.width; ++x) {
            const double lon = (inner.x + x + 0.5 - 1020) * pi / size_x;
            const double lat = (inner.y + y + 0.5 - 452) * pi / (2 * size_y);
            const qvs_scene::vec3 d{std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lat) * std::cos(lon)};
            qvs_scene::vec3 ray;
            for (int i = 0; i < 3; ++i)
                ray[size_t(i)] = m[size_t(i)][0] * d[0] + m[size_t(i)][1] * d[1] + m[size_t(i)][2] * d[2];
            expected.at<cv::Vec3b>(y, x) = qvs_scene::scene_colour(sc, {0, 0, 0}, ray);
        }
    const cv::Mat got = strip.picture(cv::Rect(192 + inner.x, 192 + inner.y, inner.width, inner.height));
    cv::Mat got_grey, expected_grey, got_f, expected_f;
    cv::cvtColor(got, got_grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(expected, expected_grey, cv::COLOR_BGR2GRAY);
    got_grey.convertTo(got_f, CV_64F);
    expected_grey.convertTo(expected_f, CV_64F);
    const cv::Point2d shift = cv::phaseCorrelate(expected_f, got_f);
    EXPECT_NEAR(shift.x, 0, 0.15);
    EXPECT_NEAR(shift.y, 0, 0.15);
    cv::Mat diff;
    cv::absdiff(got_grey, expected_grey, diff);
    EXPECT_LT(cv::mean(diff)[0], 20.0);  // resampling blur only, no misplacement
    // A canvas shifted by one pixel compares clearly worse: the test sees misplacement.
    cv::Mat shifted_diff;
    cv::absdiff(got_grey(cv::Rect(1, 0, inner.width - 1, inner.height)),
                expected_grey(cv::Rect(0, 0, inner.width - 1, inner.height)), shifted_diff);
    EXPECT_GT(cv::mean(shifted_diff)[0], cv::mean(diff)[0] * 1.3);
}

// Columns asked for come out as in the whole rendering, to the byte, at the canvas's edges too;
// what was not asked for stays uncovered grey.
TEST_F(StitchOffline, ColumnsAskedForAreThoseOfTheWholeRendering) {
    const std::string prefix = (folder / "camera_1").string();
    cam_strip whole, part;
    ASSERT_EQ(stitch_offline(canvas_config(sensor), 2, 0, prefix.c_str(), &address, &whole), tuning_code::ok);
    const canvas_columns asked = {{0, 24}, {601, 740}, {2031, 2039}};
    ASSERT_EQ(stitch_offline(canvas_config(sensor), 2, 0, prefix.c_str(), &address, &part, asked), tuning_code::ok);
    ASSERT_EQ(part.picture.size(), whole.picture.size());
    for (const auto& [first, last] : asked) {
        const cv::Rect columns(stitch_border + first, stitch_border, last - first + 1, 904);
        cv::Mat differ;
        cv::compare(part.picture(columns), whole.picture(columns), differ, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(differ.reshape(1)), 0) << "columns " << first << " to " << last;
    }
    // Column 900 at the horizon is in the sensor's view, but was not asked for.
    EXPECT_NE(whole.picture.at<cv::Vec3b>(stitch_border + 450, stitch_border + 900), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(part.picture.at<cv::Vec3b>(stitch_border + 450, stitch_border + 900), cv::Vec3b(128, 128, 128));
}

TEST_F(StitchOffline, ZeroWeightsGiveGreyAndNoCoverage) {
    for (uint64_t& w : table) w &= ~uint64_t(0x3FF);
    cam_strip strip;
    const std::string prefix = (folder / "camera_1").string();
    ASSERT_EQ(stitch_offline(canvas_config(sensor), 2, 0, prefix.c_str(), &address, &strip), tuning_code::ok);
    EXPECT_EQ(strip.w, 0);
    cv::Mat grey;
    cv::inRange(strip.picture, cv::Scalar(128, 128, 128), cv::Scalar(128, 128, 128), grey);
    EXPECT_EQ(cv::countNonZero(grey), strip.picture.rows * strip.picture.cols);
}

TEST_F(StitchOffline, FailuresGiveTheirCodes) {
    cam_strip strip;
    const std::string missing = (folder / "nothing_here").string();
    testing::internal::CaptureStdout();
    EXPECT_EQ(stitch_offline(canvas_config(sensor), 2, 0, missing.c_str(), &address, &strip),
              tuning_code::picture_not_read);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening input video 0, exit\n");

    testing::internal::CaptureStdout();
    const std::string prefix = (folder / "camera_1").string();
    EXPECT_EQ(stitch_offline(canvas_config(sensor), 4, 0, prefix.c_str(), &address, &strip),
              tuning_code::stitch_config_rejected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "enImageType should be QVS_IMAGE_TYPE_YUV420, QVS_IMAGE_TYPE_BMP or QVS_IMAGE_TYPE_JPG, which "
              "enImageType=4\n Input config ERROR! \n");

    EXPECT_EQ(stitch_offline(canvas_config(sensor), 2, 2, prefix.c_str(), &address, &strip),
              tuning_code::stitch_config_rejected);  // accuracy 2

    // A picture smaller than the configured sensor cannot be read past its end.
    stitch_model_config big = canvas_config(sensor);
    big.src_width = 1920;
    testing::internal::CaptureStdout();
    EXPECT_EQ(stitch_offline(big, 2, 0, prefix.c_str(), &address, &strip), tuning_code::picture_not_read);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening input video 0, exit\n");

    // A raw frame one sample short still renders.
    const std::string raw = (folder / "short").string();
    std::FILE* f = std::fopen((raw + ".yuv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const size_t samples = size_t(960 * 540 + 2 * 480 * 270 - 1);
    std::vector<uint16_t> data(samples, 600);
    std::fwrite(data.data(), 2, samples, f);
    std::fclose(f);
    EXPECT_EQ(stitch_offline(canvas_config(sensor), 0, 0, raw.c_str(), &address, &strip), tuning_code::ok);
    EXPECT_GT(strip.w, 0);
}
