// The real window under a private X server, as a new user sees it: the program logs in to the
// emulated camera on a key press and shows four live pictures; no caption is cut and no two
// controls lie on each other.
#include <gtest/gtest.h>

// OpenCV before the X headers, whose macros would otherwise clash with its names.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "camera_emulator.h"
#include "preview_frames.h"
#include "x_desktop.h"
#include "x_keyboard.h"

namespace fs = std::filesystem;
using namespace x_desktop;

namespace {

bool overlap(const dumped& a, const dumped& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Controls drawn over or around others by design: the preview area under its four windows, group
// boxes around their members, the tab control under its pages.
bool encloses_others(const dumped& c) {
    return c.kind == "group" || c.kind == "tab" || c.kind == "page" || (c.owner == "control" && c.id == 1000);
}

// Acts as the mouse would (toolkits ignore events other programs send).
void mouse_click(Display* x, int screen_x, int screen_y) {
    XTestFakeMotionEvent(x, -1, screen_x, screen_y, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
}

const dumped* dumped_control(const window_dump& d, const std::string& owner, int id) {
    for (const auto& c : d.all)
        if (c.owner == owner && c.id == id) return &c;
    return nullptr;
}

// A top-level window other than `main` that shows within the time, 0 when none does.
Window other_window(Display* x, Window main, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        Window root_return, parent_return, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent_return, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                XWindowAttributes a{};
                if (children[i] != main && XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
                    a.width > 50 && a.height > 30)
                    found = children[i];
            }
            if (children) XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace

TEST(trevasc_program, logs_in_on_a_key_press_and_shows_four_live_sensors) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    qvs::emulator::camera_emulator emu;
    ASSERT_TRUE(emu.start());

    const std::string folder = workstation_folder(TREVASC_PATH, "qvs_login_window");
    ASSERT_FALSE(folder.empty());
    // The settings point at the emulator; the password is typed in as a user would keep it.
    write_camera_settings(folder, emu.port());

    workstation_screen screen;
    ASSERT_EQ(screen.start(xvfb, folder), "");
    auto& [server, x, app, win, wx, wy] = screen;

    // Enter presses the default button: Login.
    auto pictures = [](window_dump& d) {
        int n = 0;
        for (int id : {1004, 1003, 1006, 1007}) n += d.controls[id].text == "picture";
        return n;
    };
    window_dump shown = screen.log_in(folder, [&](window_dump& d) { return pictures(d) == 4; });
    ASSERT_EQ(shown.controls[1013].text, "Log out");
    ASSERT_EQ(pictures(shown), 4);
    EXPECT_EQ(shown.controls[1117].text, "QVS0820190313ABC123456789");
    EXPECT_EQ(shown.controls[1002].text, "Stop live view");

    // Every caption fits its control, and no two shown controls lie on each other.
    for (const auto& cut : cut_captions(shown)) ADD_FAILURE() << cut;
    std::vector<dumped> visible;
    for (const auto& c : shown.all)
        if (c.shown) visible.push_back(c);
    for (std::size_t i = 0; i < visible.size(); ++i)
        for (std::size_t j = i + 1; j < visible.size(); ++j) {
            const dumped& a = visible[i];
            const dumped& b = visible[j];
            if (a.owner != b.owner || encloses_others(a) || encloses_others(b)) continue;
            EXPECT_FALSE(overlap(a, b)) << a.owner << ": " << a.id << " (" << a.kind << ") and " << b.id << " ("
                                        << b.kind << ") overlap";
        }

    // The screenshot: each preview window shows its own channel's colour. The dump says a picture
    // came before it is drawn: screenshots are taken until all four show theirs, or the time is up.
    const std::string shot = folder + "screen.png";
    const int windows[4] = {1004, 1003, 1006, 1007};
    cv::Scalar means[4];
    auto corners_coloured = [&] {
        if (std::system((import + " -display " + server.display + " -window root " + shot).c_str()) != 0) return false;
        const cv::Mat picture = cv::imread(shot, cv::IMREAD_COLOR);
        if (picture.empty()) return false;
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            const dumped& c = shown.controls[windows[i]];
            // The upper left corner of the picture, away from the numbers drawn into it.
            cv::Rect corner(wx + c.x + 4, wy + c.y + 4, c.w / 12, c.h / 12);
            corner &= cv::Rect(0, 0, picture.cols, picture.rows);
            if (corner.area() == 0) return false;
            means[i] = cv::mean(picture(corner));
            const auto want = qvs::emulator::preview_channel_colour(1 + i);
            all = all && std::abs(means[i][2] - want.r) <= 35 && std::abs(means[i][1] - want.g) <= 35 &&
                  std::abs(means[i][0] - want.b) <= 35;
        }
        return all;
    };
    wait_for(corners_coloured, 60);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto want = qvs::emulator::preview_channel_colour(1 + i);
        EXPECT_NEAR(means[i][2], want.r, 35);
        EXPECT_NEAR(means[i][1], want.g, 35);
        EXPECT_NEAR(means[i][0], want.b, 35);
    }

    // The page shown at login takes a click at once, with no tab switch first: its Capture
    // reaches the camera.
    const dumped* page = dumped_control(shown, "page", 164);
    const dumped* capture = dumped_control(shown, "page164", 1144);
    ASSERT_TRUE(page && capture && page->shown && capture->shown);
    const std::size_t downloads = emu.count_calls("download_start");
    mouse_click(x, wx + page->x + capture->x + capture->w / 2, wy + page->y + capture->y + capture->h / 2);
    wait_for([&] { return emu.count_calls("download_start") > downloads; }, 60);
    EXPECT_GT(emu.count_calls("download_start"), downloads) << "the first page's Capture did nothing";
    // Its result box is answered, and gone, before the window closes.
    if (const Window box = other_window(x, win, 120)) {
        press_key(x, box, XK_Return);
        EXPECT_TRUE(wait_for([&] { return !window_shown(x, box); }, 60)) << "the capture's box stayed";
    }

    close_window(x, win);
    const int code = app.wait(60000);
    EXPECT_EQ(code, 0) << app.read_output();
    EXPECT_EQ(emu.session_count(), 0) << "the program logged out before it ended";
    XCloseDisplay(x);
    std::error_code ec;
    fs::remove_all(folder, ec);
}
