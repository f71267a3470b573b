// The real window against the emulator program serving four plain pictures (a capped lens, a dark
// room), under a private X server, as a technician trying it out: the whole fine tuning runs and
// measures nothing; a box says why, the camera keeps its corrections (no request reached them)
// and gets back the client calibration mode the tuning found.
#include <gtest/gtest.h>

// OpenCV before the X headers, whose macros would otherwise clash with its names.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "aft_window_helpers.h"
#include "scene_rig.h"

namespace fs = std::filesystem;
using namespace x_desktop;
using namespace aft_window;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kDebugPage = 165, kAftButton = 1143, kStatus = 1087;

std::string calibration_mode(int port) {
    cJSON* doc = cJSON_Parse(camera_document(port, "/DORVEX/Panorama/channels/1/calibration/mode").c_str());
    const char* m = cJSON_GetStringValue(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc, "PanoramaCalibrationMode"), "mode"));
    const std::string mode = m ? m : "";
    cJSON_Delete(doc);
    return mode;
}

}  // namespace

TEST(trevasc_program, a_tuning_of_plain_pictures_fails_sends_nothing_and_restores_the_mode) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";

    const std::string folder = workstation_folder(TREVASC_PATH, "qvs_plain_tuning");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "aft.ini", std::ios::binary) << "20\r\n0.2\r\n";
    // The rig's calibration, and four pictures of nothing but a dark grey.
    fs::create_directories(folder + "plain");
    std::ofstream(folder + "plain/calibration.cal", std::ios::binary)
        << qvs_scene::calibration_text(qvs_scene::make_rig(qvs_scene::panorama_setup{}));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(cv::imwrite(folder + "plain/camera_" + std::to_string(i) + ".jpg",
                                cv::Mat(2160, 3840, CV_8UC3, cv::Scalar(24, 24, 24))));

    const int port = free_loopback_port();
    ASSERT_GT(port, 0);
    child_process emulator;
    ASSERT_TRUE(emulator.start({EMULATOR_PATH, "--port", std::to_string(port), "--rig-scene", folder + "plain"}, {},
                               folder, true));
    ORV_Init();
    auto until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && corrections_document(port).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string corrections_before = corrections_document(port);
    ASSERT_FALSE(corrections_before.empty());
    ASSERT_EQ(calibration_mode(port), "client");
    write_camera_settings(folder, port);

    workstation_screen screen;
    ASSERT_EQ(screen.start(xvfb, folder), "");
    auto& [server, x, app, win, wx, wy] = screen;
    window_dump shown = screen.log_in(folder, [](window_dump& d) { return d.controls[1112].shown; });
    ASSERT_EQ(shown.controls[1013].text, "Log out") << "no login";

    // The debug tab, then "QVSP_AFT".
    shown = open_page(x, wx, wy, folder, shown, kDebugPage, kAftButton);
    const dumped* button = find(shown, "page" + std::to_string(kDebugPage), kAftButton);
    const dumped* page = find(shown, "page", kDebugPage);
    ASSERT_TRUE(button && button->shown && page) << "no fine-tuning button";
    click(x, wx + page->x + button->x + button->w / 2, wy + page->y + button->y + button->h / 2);

    // The tuning's last word is a box; behind it the page's status says the same.
    const Window box = wait_other_window(x, win, 180);
    ASSERT_NE(box, 0u) << "no box at the end of the tuning\n" << app.read_output();
    // The joint export names the failure (-3); the box says why and that nothing was sent.
    const std::string failed =
        "Auto Fine Tuning failed: no seam kept enough matches to be measured (error code -3). No corrections were "
        "sent;";
    std::string status;
    until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && status.rfind(failed, 0) != 0) {
        const window_dump now = read_dump(folder + "windows.txt");
        const dumped* s = find(now, "page" + std::to_string(kDebugPage), kStatus);
        if (s) status = s->text;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status.rfind(failed, 0), 0u) << status;
    const std::string log = run_logs(folder);
    EXPECT_EQ(count_of(log, kTuningBegins), 1u);
    EXPECT_EQ(count_of(log, "Auto Fine Tuning succeeded."), 0u);
    EXPECT_EQ(corrections_document(port), corrections_before) << "the camera's corrections changed";
    EXPECT_EQ(calibration_mode(port), "client") << "the camera was left in another calibration mode";

    press_key(x, box, XK_Return);
    until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && !shown_windows(x, win).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close_window(x, win);
    EXPECT_EQ(app.wait(60000), 0) << app.read_output();

    XCloseDisplay(x);
    ORV_Cleanup();
    ::kill(emulator.pid, SIGTERM);
    emulator.wait(10000);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}
