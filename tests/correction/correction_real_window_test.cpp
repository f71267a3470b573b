// The correction window on a private X server: opened by "trevasc --correction", logged in to the
// emulated three-channel camera by a click, its video area shows the sensors' picture with the
// selected sensor's green circle, the colour check adds the four yellow check areas, and the
// close box logs out and ends the program with 0.
#include <gtest/gtest.h>

// OpenCV before the X headers, whose macros would otherwise clash with its names.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/extensions/XTest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "camera_emulator.h"
#include "x_desktop.h"

namespace fs = std::filesystem;
using namespace x_desktop;

TEST(trevasc_program, correction_window_logs_in_by_a_click_and_shows_the_sensor_picture) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    qvs::emulator::camera_emulator emu;
    emu.preset_device_kind(3);
    ASSERT_TRUE(emu.start());

    char name[] = "/tmp/qvs_correction_window_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = std::string(name) + "/";
    fs::copy_file(TREVASC_PATH, folder + "trevasc");
    fs::permissions(folder + "trevasc", fs::perms::owner_all);
    {
        std::ofstream ini(folder + "Config.ini", std::ios::binary);
        ini << "127.0.0.1\r\n" << emu.port() << "\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n10\r\n0-基线版本\r\n";
    }

    x_server server;
    ASSERT_TRUE(server.start(xvfb)) << "the X server did not start";
    Display* x = open_display(server);
    ASSERT_NE(x, nullptr);
    child_process app;
    ASSERT_TRUE(app.start({folder + "trevasc", "--correction"},
                          {{"DISPLAY", server.display},
                           {"WAYLAND_DISPLAY", ""},
                           {"LANG", "C.UTF-8"},
                           {"QVS_UI_DUMP", folder + "windows.txt"},
                           {"XDG_CONFIG_HOME", folder + "config"},
                           {"NO_AT_BRIDGE", "1"}},
                          folder, true));

    const std::string title_prefix = "QVSP-Factory Calibration, User Calibration, R&D Debug V2.00 ";
    Window win = 0;
    window_dump shown;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        win = find_window(x, DefaultRootWindow(x), title_prefix);
        if (win && fs::exists(folder + "windows.txt")) {
            shown = read_dump(folder + "windows.txt");
            if (shown.controls.count(1013)) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(win, 0u) << "no window titled " << title_prefix;
    ASSERT_EQ(shown.controls[1013].text, "Login");
    ASSERT_TRUE(wait_for([&] { return window_shown(x, win); }, 30)) << "the window is not on the screen";

    Window child;
    int wx = 0, wy = 0;
    XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
    // A click in the middle of a control, then waiting until the window's dump says it is done.
    auto click_until = [&](int id, const std::function<bool()>& done) {
        const dumped c = shown.controls[id];
        XTestFakeMotionEvent(x, -1, wx + c.x + c.w / 2, wy + c.y + c.h / 2, CurrentTime);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XFlush(x);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end) {
            shown = read_dump(folder + "windows.txt");
            if (done()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    // A click on Login, as the mouse makes it.
    click_until(1013, [&] { return shown.controls[1013].text == "Log out" && shown.controls[1000].text == "picture"; });
    ASSERT_EQ(shown.controls[1013].text, "Log out");
    ASSERT_EQ(shown.controls[1000].text, "picture");
    EXPECT_EQ(shown.controls[1052].text, "QVS-BIG-8S");

    // Every shown caption fits its control and no two shown controls lie on each other (group boxes
    // enclose theirs).
    for (const auto& cut : cut_captions(shown)) ADD_FAILURE() << cut;
    std::vector<dumped> visible;
    for (const auto& c : shown.all)
        if (c.shown && c.owner == "control") visible.push_back(c);
    for (std::size_t i = 0; i < visible.size(); ++i)
        for (std::size_t j = i + 1; j < visible.size(); ++j) {
            const dumped& a = visible[i];
            const dumped& b = visible[j];
            if (a.kind == "group" || b.kind == "group") continue;
            const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
            EXPECT_FALSE(overlap) << a.id << " (" << a.kind << ") and " << b.id << " (" << b.kind << ") overlap";
        }

    // The dump says a picture came before it is drawn: screenshots are taken until the video area
    // shows it, or the time is up.
    XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
    const dumped& video = shown.controls[1000];
    cv::Rect area(wx + video.x, wy + video.y, video.w, video.h);
    // The video area of a new screenshot at `path`; empty when none could be taken.
    auto video_shot = [&](const std::string& path) {
        if (std::system((import + " -display " + server.display + " -window root " + path).c_str()) != 0)
            return cv::Mat();
        const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        const cv::Rect inside = area & cv::Rect(0, 0, picture.cols, picture.rows);
        return inside.area() > 0 ? picture(inside).clone() : cv::Mat();
    };
    const std::string shot = folder + "screen.png";
    cv::Mat shown_video;
    double spread = 0.0;
    int green = 0;
    // Sensor 1's circle: green pixels on the ring about (width / 8, height / 2).
    const int cx = video.w / 4 - video.w / 8, cy = video.h / 2;
    wait_for(
        [&] {
            shown_video = video_shot(shot);
            if (shown_video.empty()) return false;
            cv::Scalar mean, dev;
            cv::meanStdDev(shown_video, mean, dev);
            spread = dev[0] + dev[1] + dev[2];
            green = 0;
            for (int dy = -24; dy <= 24; ++dy)
                for (int dx = -24; dx <= 24; ++dx) {
                    const int px = cx + dx, py = cy + dy;
                    if (px < 0 || py < 0 || px >= shown_video.cols || py >= shown_video.rows) continue;
                    const cv::Vec3b p = shown_video.at<cv::Vec3b>(py, px);
                    green += p[1] > 180 && p[0] < 90 && p[2] < 90;
                }
            return spread > 30.0 && green > 40;
        },
        60);
    ASSERT_FALSE(shown_video.empty()) << "no screenshot";
    // The sensors' picture: coloured panels, not an empty frame.
    EXPECT_GT(spread, 30.0);
    EXPECT_GT(green, 40) << "no sensor circle in " << shot;

    // Colour check on: the four yellow check areas appear over the picture, the circle stays.
    const dumped video_box = video;
    click_until(1102, [&] { return shown.controls[1102].text == "Disable color cast"; });
    ASSERT_EQ(shown.controls[1102].text, "Disable color cast");
    const std::string shot2 = folder + "screen_colour.png";
    cv::Mat video2;
    auto count = [&](int x0, int y0, int x1, int y1, bool want_yellow) {
        int n = 0;
        for (int py = std::max(0, y0); py <= std::min(video2.rows - 1, y1); ++py)
            for (int px = std::max(0, x0); px <= std::min(video2.cols - 1, x1); ++px) {
                const cv::Vec3b p = video2.at<cv::Vec3b>(py, px);
                n += want_yellow ? (p[2] > 180 && p[1] > 180 && p[0] < 90) : (p[1] > 180 && p[0] < 90 && p[2] < 90);
            }
        return n;
    };
    // The default areas (436..636, 1516..1716, 2588..2788, 3564..3744 by 800..1000 of the 4096 x 1800
    // frame): yellow on each left edge.
    const int lefts[4] = {436, 1516, 2588, 3564};
    auto yellow_edge = [&](int k) {
        const int ex = static_cast<int>(lefts[k] * video_box.w / 4096.0);
        const int top = static_cast<int>(800 * video_box.h / 1800.0),
                  bottom = static_cast<int>(1000 * video_box.h / 1800.0);
        return count(ex - 2, top + 2, ex + 2, bottom - 2, true) > (bottom - top) / 2;
    };
    // Drawn with the next pictures: screenshots until all four areas show, or the time is up.
    wait_for(
        [&] {
            video2 = video_shot(shot2);
            if (video2.empty()) return false;
            for (int k = 0; k < 4; ++k)
                if (!yellow_edge(k)) return false;
            return true;
        },
        60);
    ASSERT_FALSE(video2.empty()) << "no screenshot";
    for (int k = 0; k < 4; ++k) {
        const int ex = static_cast<int>(lefts[k] * video_box.w / 4096.0);
        const int top = static_cast<int>(800 * video_box.h / 1800.0),
                  bottom = static_cast<int>(1000 * video_box.h / 1800.0);
        EXPECT_GT(count(ex - 2, top + 2, ex + 2, bottom - 2, true), (bottom - top) / 2)
            << "no yellow area " << k + 1 << " in " << shot2;
    }
    EXPECT_GT(count(cx - 24, cy - 24, cx + 24, cy + 24, false), 40) << "no sensor circle in " << shot2;

    // Recognize: the result shows, a mark beside each area's row.
    const int marks[4] = {1099, 1103, 1104, 1105};
    click_until(1100, [&] {
        for (int id : marks)
            if (!shown.controls[id].shown) return false;
        return true;
    });
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(shown.controls[marks[k]].shown) << "no mark for area " << k + 1;
        EXPECT_EQ(shown.controls[marks[k]].y, shown.controls[1091 + k].y) << k;
    }

    // The about entry of the window's menu: a right click on the window's background, then a click
    // on the entry, opens the about box; its close box closes it again.
    {
        int bx = -1, by = -1;
        for (int py = wy + 4; py < wy + 200 && bx < 0; py += 4)
            for (int px = wx + 4; px < wx + 600 && bx < 0; px += 4) {
                bool free = true;
                for (const auto& c : shown.all)
                    if (c.shown && c.owner == "control" && px >= wx + c.x - 2 && px < wx + c.x + c.w + 2 &&
                        py >= wy + c.y - 2 && py < wy + c.y + c.h + 2)
                        free = false;
                if (free) bx = px, by = py;
            }
        ASSERT_GE(bx, 0) << "no free background";
        // The menu is a window of its own: the entry is clicked once it shows, and the click is
        // given again while the menu stays (a click before the entry took the pointer is lost).
        auto menu_shown = [&] {
            Window root_return, parent_return, *children = nullptr;
            unsigned n = 0;
            bool found = false;
            if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent_return, &children, &n)) {
                for (unsigned i = 0; i < n && !found; ++i) {
                    XWindowAttributes a{};
                    found = children[i] != win && XGetWindowAttributes(x, children[i], &a) &&
                            a.map_state == IsViewable && a.override_redirect;
                }
                if (children) XFree(children);
            }
            return found;
        };
        Window about = 0;
        auto about_open = [&] { return (about = find_window(x, DefaultRootWindow(x), "About Trevasc")) != 0; };
        for (int attempt = 0; attempt < 5 && !about_open(); ++attempt) {
            if (!menu_shown()) {
                XTestFakeMotionEvent(x, -1, bx, by, CurrentTime);
                XTestFakeButtonEvent(x, 3, True, CurrentTime);
                XTestFakeButtonEvent(x, 3, False, CurrentTime);
                XFlush(x);
                wait_for(menu_shown, 20);
            }
            XTestFakeMotionEvent(x, -1, bx + 30, by + 12, CurrentTime);
            XTestFakeMotionEvent(x, -1, bx + 31, by + 12, CurrentTime);
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            XFlush(x);
            wait_for(about_open, 10);
        }
        ASSERT_NE(about, 0u) << "the about box did not open";
        close_window(x, about);
        EXPECT_TRUE(wait_for([&] { return !about_open(); }, 20)) << "the about box did not close";
    }

    close_window(x, win);
    const int code = app.wait(60000);
    EXPECT_EQ(code, 0) << app.read_output();
    EXPECT_EQ(emu.session_count(), 0) << "the program logged out before it ended";
    XCloseDisplay(x);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}
