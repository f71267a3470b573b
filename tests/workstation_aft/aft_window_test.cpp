// The fine tuning in the real window under a private X server: the emulator program serves the
// synthetic rig, the program logs in on a key press, the debug tab and the fine-tuning button
// are clicked; the window is closed while the tuning runs and told to wait for it; the status
// shows success, the emulator keeps the corrections, and the window goes after the last box.
#include <gtest/gtest.h>

// OpenCV before the X headers, whose macros would otherwise clash with its names.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "aft_window_helpers.h"

namespace fs = std::filesystem;
using namespace x_desktop;
using namespace aft_window;

TEST(trevasc_program, runs_the_fine_tuning_against_the_emulated_rig) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    const std::string folder = workstation_folder(TREVASC_PATH, "qvs_aft_window");
    ASSERT_FALSE(folder.empty());

    // The emulator program renders the rig into its scene folder and serves it.
    const int port = free_loopback_port();
    ASSERT_GT(port, 0);
    child_process emulator;
    ASSERT_TRUE(emulator.start({EMULATOR_PATH, "--port", std::to_string(port), "--rig-scene", folder + "rig"}, {},
                               folder, true));
    ORV_Init();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && corrections_document(port).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_NE(corrections_document(port).find("\"enabled\":\"false\""), std::string::npos);
    write_camera_settings(folder, port);

    workstation_screen screen;
    ASSERT_EQ(screen.start(xvfb, folder), "");
    auto& [server, x, app, win, wx, wy] = screen;
    window_dump shown = screen.log_in(folder, [](window_dump& d) { return d.controls[1112].shown; });
    ASSERT_EQ(shown.controls[1013].text, "Log out");

    // The debug tab is the second; its header lies somewhere along the top of the tab control.
    shown = open_page(x, wx, wy, folder, shown, 165, 1143);
    const dumped* button = find(shown, "page165", 1143);
    ASSERT_TRUE(button && button->shown) << "the fine-tuning button did not show";
    ASSERT_NE(find(shown, "page", 165), nullptr);
    // Copies: each new reading of the dump replaces what the pointers point into.
    const dumped page = *find(shown, "page", 165);

    click(x, wx + page.x + button->x + button->w / 2, wy + page.y + button->y + button->h / 2);
    // Closed while the tuning library runs, and asked: "wait" (Yes, with Enter). The window stays
    // and the tuning goes on to its end and its last box.
    ASSERT_TRUE(wait_tuning_library(folder, 0, 180)) << "the tuning did not start";
    close_window(x, win);
    const Window asked = wait_other_window(x, win, 60);
    ASSERT_NE(asked, 0u) << "no question before closing";
    press_key(x, asked, XK_Return);
    dumped status;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        shown = read_dump(folder + "windows.txt");
        if (const dumped* s = find(shown, "page165", 1087)) status = *s;
        if (status.text == "Auto Fine Tuning succeeded.") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(status.text, "Auto Fine Tuning succeeded.");

    // The screenshot holds the status line with its text: dark glyphs on the light field. The dump
    // has the text before the screen does: screenshots until it shows, or the time is up.
    const std::string shot = folder + "screen.png";
    double darkest = 0, lightest = 0;
    auto status_drawn = [&] {
        if (std::system((import + " -display " + server.display + " -window root " + shot).c_str()) != 0) return false;
        const cv::Mat picture = cv::imread(shot, cv::IMREAD_GRAYSCALE);
        const cv::Rect field = cv::Rect(wx + page.x + status.x, wy + page.y + status.y, status.w / 2, status.h) &
                               cv::Rect(0, 0, picture.cols, picture.rows);
        if (field.area() == 0) return false;
        cv::minMaxLoc(picture(field), &darkest, &lightest);
        return darkest < 100 && lightest > 200;
    };
    ASSERT_TRUE(wait_for(status_drawn, 60) || fs::exists(shot)) << "no screenshot";
    if (const char* keep = std::getenv("QVS_KEEP_SCREENSHOT"); keep && *keep) {
        // For a look at what the test saw: the screenshot and the window dump beside it.
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
        fs::copy_file(folder + "windows.txt", std::string(keep) + ".windows.txt", fs::copy_options::overwrite_existing);
    }
    EXPECT_LT(darkest, 100);
    EXPECT_GT(lightest, 200);

    // The emulator keeps the four corrections, switched on.
    const std::string corrections = corrections_document(port);
    cJSON* doc = cJSON_Parse(corrections.c_str());
    const cJSON* pc = cJSON_GetObjectItemCaseSensitive(doc, "PanoramaCorrections");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(pc, "enabled")), "true") << corrections;
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(pc, "Corrections");
    ASSERT_EQ(cJSON_GetArraySize(list), 4) << corrections;
    // The rig's built-in errors: sensor 2 is mounted 0.50 degree off in yaw and 0.60 in pitch.
    const cJSON* third = cJSON_GetArrayItem(list, 2);
    EXPECT_NEAR(cJSON_GetObjectItemCaseSensitive(third, "Yaw")->valueint, -50, 10);
    EXPECT_NEAR(cJSON_GetObjectItemCaseSensitive(third, "Pitch")->valueint, 60, 10);
    cJSON_Delete(doc);

    // The success box shows over the window, which waited for it; once it goes with Enter, the
    // window closes as asked before, and the program ends.
    const Window box = wait_other_window(x, win, 60, asked);
    ASSERT_NE(box, 0u) << "no success box";
    XWindowAttributes main_window{};
    ASSERT_TRUE(XGetWindowAttributes(x, win, &main_window));
    EXPECT_EQ(main_window.map_state, IsViewable) << "the window stays until the last box";
    press_key(x, box, XK_Return);
    EXPECT_EQ(app.wait(60000), 0) << app.read_output();
    XCloseDisplay(x);
    ORV_Cleanup();
    ::kill(emulator.pid, SIGTERM);
    emulator.wait(10000);
    std::error_code ec;
    fs::remove_all(folder, ec);
}
