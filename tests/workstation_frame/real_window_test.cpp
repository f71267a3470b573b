/*
 * Runs a copy of the program on a private Xvfb desktop and checks what it shows: the settings file
 * it writes, the title and controls read back from the window dump, that no caption is cut, that a
 * screenshot of the window area is not blank, and that the close box ends it with code 0. The
 * order is fixed: the X server must run before the program starts, and the window id it returns
 * fixes both the screenshot crop and the window to close. The test is skipped when Xvfb or
 * ImageMagick's import is missing.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "x_desktop.h"

namespace fs = std::filesystem;

using namespace x_desktop;

TEST(trevasc_program, shows_its_main_window_on_a_desktop) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    std::string name = (fs::temp_directory_path() / "qvs_window_XXXXXX").string();
    // mkdtemp replaces the trailing six X's in place, so `name` becomes the real folder's path; on
    // failure it returns null and the test stops.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const std::string folder = name + "/";
    // A copy of the program, so the settings file it writes beside itself lands here.
    fs::copy_file(TREVASC_PATH, folder + "trevasc");
    fs::copy_file(fs::path(TREVASC_PATH).parent_path() / "PointConfig.ini", folder + "PointConfig.ini");
    // owner_all sets read, write and execute for the owner alone, replacing the copied permission
    // bits, so the copy can be run.
    fs::permissions(folder + "trevasc", fs::perms::owner_all);

    x_server server;
    ASSERT_TRUE(server.start(xvfb)) << "the X server did not start";
    Display* x = open_display(server);
    ASSERT_NE(x, nullptr);

    child_process app;
    const Window win = start_workstation(app, x, server.display, folder);
    ASSERT_NE(win, 0u) << "the main window did not show";

    // The settings file was created before the window showed.
    std::ifstream ini(folder + "Config.ini", std::ios::binary);
    std::stringstream ini_text;
    ini_text << ini.rdbuf();
    // The defaults are matched as one run of CRLF-separated lines, so their order counts as well
    // as their values.
    EXPECT_NE(ini_text.str().find("\r\n8000\r\nadmin\r\n\r\n1\r\n4\r\n1\r\n"), std::string::npos) << ini_text.str();

    // The real window's title and controls.
    const window_dump shown = read_dump(folder + "windows.txt");
    const std::string& title = shown.title;
    std::map<int, dumped> controls = shown.controls;
    // rfind with position 0 only matches at the start, so this checks a prefix and leaves the
    // build text after it free.
    EXPECT_EQ(title.rfind("QVSP-Factory Calibration, User Calibration, R&D Debug build ", 0), 0u) << title;
    struct expect {
        int id;
        const char* kind;
        bool shown, enabled;
        const char* text;
    } expected[] = {
        {1013, "default_button", true, true, "Login"},
        {1002, "button", true, false, "Live View"},
        {1009, "edit", true, true, nullptr},
        {1010, "edit", true, true, "8000"},
        {1011, "edit", true, true, "admin"},
        {1012, "edit", true, true, ""},
        {1059, "label", true, true, "Device IP"},
        {1150, "label", true, true, "Best Stitching Distance (m)"},
        {1071, "drop_list", true, false, "Panorama + ePTZ|Panorama|Original|Divided Panorama"},
        {1072, "drop_list", true, false, "Standard|Debug"},
        {1112, "tab", false, true, "User Calibration|R&D Debug"},
        {1008, "button", false, true, nullptr},
        {1017, "button", false, true, nullptr},
        {1014, "button", false, false, nullptr},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        // ASSERT ends the test on a missing control, before operator[] would insert an empty entry
        // and compare against it.
        ASSERT_EQ(controls.count(e.id), 1u);
        const dumped& d = controls[e.id];
        EXPECT_EQ(d.kind, e.kind);
        EXPECT_EQ(d.shown, e.shown);
        EXPECT_EQ(d.enabled, e.enabled);
        if (e.text) {
            EXPECT_EQ(d.text, e.text);
        }
        EXPECT_GT(d.w, 0);
        EXPECT_GT(d.h, 0);
    }
    // The factory-default address and every caption show whole.
    EXPECT_EQ(controls[1009].text, "192.168.1.100");
    for (const auto& cut : cut_captions(shown)) ADD_FAILURE() << cut;
    // Dialog units became pixels: the four preview windows sit side by side, equally wide.
    EXPECT_EQ(controls[1004].w, controls[1003].w);
    // The right edge of 1004 meets the left edge of 1003 exactly, so the two sit side by side with
    // no gap.
    EXPECT_EQ(controls[1004].x + controls[1004].w, controls[1003].x);

    // A screenshot of the desktop shows the window, not an empty screen: screenshots until the
    // window has drawn itself, or the time is up.
    const std::string shot = folder + "screen.png";
    const std::string command = import + " -display " + server.display + " -window root " + shot;
    XWindowAttributes attr{};
    ASSERT_TRUE(XGetWindowAttributes(x, win, &attr));
    Window child;
    int wx = 0, wy = 0;
    // wx and wy become the window's top-left corner in root coordinates, where the screenshot is
    // cropped.
    XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
    cv::Mat picture;
    double window_spread = 0.0;
    wait_for(
        [&] {
            if (std::system(command.c_str()) != 0) return false;
            picture = cv::imread(shot, cv::IMREAD_GRAYSCALE);
            const cv::Rect area =
                cv::Rect(wx, wy, attr.width, attr.height) & cv::Rect(0, 0, picture.cols, picture.rows);
            if (area.area() <= 100 * 100) return false;
            cv::Scalar mean, stddev;
            cv::meanStdDev(picture(area), mean, stddev);
            window_spread = stddev[0];
            // A grey-level spread above 20 means the area holds drawn content rather than a flat
            // fill; wait_for retries until this holds or its limit of 60 runs out.
            return window_spread > 20.0;
        },
        60);
    ASSERT_FALSE(picture.empty());
    EXPECT_GT(window_spread, 20.0) << "the window area is blank";
    cv::Scalar mean, stddev;
    cv::meanStdDev(picture, mean, stddev);
    // The whole screen must vary too, not only the crop.
    EXPECT_GT(stddev[0], 20.0);

    // The close box ends the program cleanly.
    close_window(x, win);
    int code = app.wait(60000);
    std::string out = app.read_output();
    EXPECT_EQ(code, 0) << out;
    XCloseDisplay(x);

    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing and failing a test that has
    // already passed.
    fs::remove_all(folder, ec);
}
