// The emulated camera shows the sensors' own pictures: each preview channel its sensor's picture
// with the frame number drawn on it, each stream panel its sensor's picture standing upright;
// checked against the pictures scaled independently here.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "camera_emulator.h"
#include "orvenlink.h"
#include "preview_sink.h"

namespace {

// Four pictures nothing could mistake for one another: a ramp each way, stripes, a checkerboard.
std::vector<cv::Mat> sensor_pictures() {
    std::vector<cv::Mat> out;
    for (int k = 0; k < 4; ++k) {
        cv::Mat p(720, 1280, CV_8UC3);
        for (int y = 0; y < p.rows; ++y)
            for (int x = 0; x < p.cols; ++x) {
                const int v = k == 0   ? x * 255 / p.cols
                              : k == 1 ? y * 255 / p.rows
                              : k == 2 ? ((x / 80) % 2) * 255
                                       : (((x / 160) + (y / 160)) % 2) * 255;
                p.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(v), static_cast<uchar>(255 - v), 60 * k);
            }
        out.push_back(p);
    }
    return out;
}

std::string jpeg(const cv::Mat& m) {
    std::vector<uchar> buf;
    cv::imencode(".jpg", m, buf, {cv::IMWRITE_JPEG_QUALITY, 95});
    return std::string(buf.begin(), buf.end());
}

// Mean absolute difference per pixel and colour, over the picture without its lowest fifth
// (where the frame number is drawn).
double difference(const cv::Mat& a, const cv::Mat& b) {
    const cv::Rect top(0, 0, a.cols, a.rows * 4 / 5);
    cv::Mat d;
    cv::absdiff(a(top), b(top), d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3;
}

}  // namespace

TEST(emulator_pictures, previews_and_streams_show_each_sensors_own_picture) {
    const std::vector<cv::Mat> pictures = sensor_pictures();
    std::vector<std::string> files;
    for (const cv::Mat& p : pictures) files.push_back(jpeg(p));

    qvs::emulator::camera_emulator emu;
    EXPECT_FALSE(emu.set_sensor_pictures({files[0], "not a picture"}));
    ASSERT_TRUE(emu.set_sensor_pictures(files));
    ASSERT_TRUE(emu.start());
    ORV_Init();
    ORV_DEVICEINFO_V30 info{};
    const std::int32_t login =
        ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(emu.port()), "admin", "admin12345", &info);
    ASSERT_GE(login, 0);

    // Two frames of each of the four previews.
    std::mutex mutex;
    std::map<void*, std::vector<std::string>> frames;
    int windows[4];
    orvenlink::set_preview_frame_interval(10);
    orvenlink::set_preview_frame_sink([&](std::int32_t, void* window, const std::uint8_t* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        auto& v = frames[window];
        if (v.size() < 2) v.emplace_back(reinterpret_cast<const char*>(data), size);
    });
    std::int32_t plays[4];
    for (int c = 0; c < 4; ++c) {
        ORV_PREVIEWINFO req{};
        req.lChannel = c + 1;
        req.hPlayWnd = &windows[c];
        plays[c] = ORV_RealPlay_V40(login, &req, nullptr, nullptr);
        ASSERT_GE(plays[c], 0);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto all_in = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (int& w : windows)
            if (frames[&w].size() < 2) return false;
        return true;
    };
    while (!all_in() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (std::int32_t p : plays) ORV_StopRealPlay(p);
    orvenlink::set_preview_frame_sink(nullptr);
    ASSERT_TRUE(all_in());

    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c + 1);
        const cv::Mat first = cv::imdecode(
            cv::Mat(1, static_cast<int>(frames[&windows[c]][0].size()), CV_8UC1, frames[&windows[c]][0].data()),
            cv::IMREAD_COLOR);
        const cv::Mat second = cv::imdecode(
            cv::Mat(1, static_cast<int>(frames[&windows[c]][1].size()), CV_8UC1, frames[&windows[c]][1].data()),
            cv::IMREAD_COLOR);
        ASSERT_EQ(first.size(), cv::Size(640, 360));
        // Its own sensor's picture, and none of the others.
        for (int k = 0; k < 4; ++k) {
            cv::Mat expected;
            cv::resize(pictures[static_cast<std::size_t>(k)], expected, first.size(), 0, 0, cv::INTER_AREA);
            if (k == c)
                EXPECT_LT(difference(first, expected), 6.0);
            else
                EXPECT_GT(difference(first, expected), 30.0) << "looks like sensor " << k;
        }
        // Successive frames differ only where the frame number is drawn.
        EXPECT_LT(difference(first, second), 1.0);
        EXPECT_NE(frames[&windows[c]][0], frames[&windows[c]][1]);
    }

    // A stream of channel 3 on a three-channel camera: sensors 5 to 8, in turn pictures 0 to 3,
    // standing upright in their panels.
    const std::string channel3 = emu.sensors().render_channel(3, 3);
    const cv::Mat frame = cv::imdecode(
        cv::Mat(1, static_cast<int>(channel3.size()), CV_8UC1, const_cast<char*>(channel3.data())), cv::IMREAD_COLOR);
    ASSERT_EQ(frame.size(), cv::Size(1024, 450));
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k + 5);
        cv::Mat upright, expected;
        cv::rotate(pictures[static_cast<std::size_t>(k)], upright, cv::ROTATE_90_CLOCKWISE);
        cv::resize(upright, expected, {256, 450}, 0, 0, cv::INTER_AREA);
        // Away from the sensor number drawn in the middle of the panel.
        const cv::Mat panel = frame(cv::Rect(k * 256, 0, 256, 450));
        const cv::Rect band(0, 0, 256, 150);
        EXPECT_LT(difference(panel(band), expected(band)), 8.0);
    }
    ORV_Logout_V30(login);
    ORV_Cleanup();
    emu.stop();
}
