// The real window under a private X server, its camera behind a relay whose cable is pulled after
// the login: R&D Save waits for the camera with the window alive (it repaints what was covered while
// the request is out) and ends in one box, whose words (also on the status line) name what failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "aft_window_helpers.h"

#include <X11/Xutil.h>
#include "cable_relay.h"
#include "camera_emulator.h"

namespace fs = std::filesystem;
using namespace x_desktop;
using namespace aft_window;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kDebugPage = 165, kSave = 1005, kStatus = 1087, kLogin = 1013, kTabs = 1112;

// The screen's pixels in a rectangle.
std::vector<unsigned long> pixels(Display* x, int left, int top, int w, int h) {
    std::vector<unsigned long> out;
    XImage* img = XGetImage(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return out;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out.push_back(XGetPixel(img, i, j));
    XDestroyImage(img);
    return out;
}

// Lays a window of one colour over the rectangle for a moment and takes it away: the windows below
// must draw what it covered again, which only a program that handles its events does.
void cover_and_uncover(Display* x, int left, int top, int w, int h) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xff00ff;
    const Window cover =
        XCreateWindow(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(x, cover);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XDestroyWindow(x, cover);
    XSync(x, False);
}

// Every status line the program wrote below its folder (the result files), as one text.
std::string result_lines(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder + "result", ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind("result_", 0) == 0) {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
    return all;
}

double share_changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.empty() || a.size() != b.size()) return 1.0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
    return static_cast<double>(changed) / static_cast<double>(a.size());
}

}  // namespace

TEST(trevasc_program, rd_save_to_a_camera_whose_cable_is_pulled_keeps_the_window_alive_and_shows_one_box) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    qvs::emulator::camera_emulator emu;
    ASSERT_TRUE(emu.start());
    cable_relay relay(emu.port());
    ASSERT_GT(relay.port(), 0);

    const std::string folder = workstation_folder(TREVASC_PATH, "qvs_lost_camera");
    ASSERT_FALSE(folder.empty());
    write_camera_settings(folder, relay.port());
    workstation_screen screen;
    ASSERT_EQ(screen.start(xvfb, folder), "");
    auto& [server, x, app, win, wx, wy] = screen;
    window_dump shown = screen.log_in(folder, [](window_dump& d) { return d.controls[kTabs].shown; });
    ASSERT_EQ(shown.controls[kLogin].text, "Log out") << "no login";

    const std::string page_owner = "page" + std::to_string(kDebugPage);
    const dumped tab = shown.controls[kTabs];
    const dumped* save = nullptr;
    // Along the tab row until the page shows (a slow build may need a second round).
    for (int step = 0; step < 36 && !(save && save->shown); ++step) {
        click(x, wx + tab.x + tab.w * (30 + 5 * (step % 12)) / 100, wy + tab.y + 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        shown = read_dump(folder + "windows.txt");
        save = find(shown, page_owner, kSave);
    }
    const dumped* page = find(shown, "page", kDebugPage);
    ASSERT_TRUE(save && save->shown && page) << "no R&D page";
    const dumped save_button = *save;
    const dumped debug_page = *page;

    // A part of the page away from the button that will have the focus, as it stands before.
    const int left = wx + debug_page.x + 4, top = wy + debug_page.y + 4;
    const int w = std::min(160, debug_page.w / 3), h = std::min(120, debug_page.h / 3);
    XTestFakeMotionEvent(x, -1, 1, 1, CurrentTime);  // the pointer out of the picture
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<unsigned long> before = pixels(x, left, top, w, h);
    ASSERT_FALSE(before.empty());

    relay.pull();
    const auto pressed = clock_type::now();
    click(x, wx + debug_page.x + save_button.x + save_button.w / 2,
          wy + debug_page.y + save_button.y + save_button.h / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    XTestFakeMotionEvent(x, -1, 1, 1, CurrentTime);
    ASSERT_TRUE(shown_windows(x, win).empty()) << "the camera was not waited for";
    cover_and_uncover(x, left, top, w, h);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::vector<unsigned long> during = pixels(x, left, top, w, h);
    EXPECT_TRUE(shown_windows(x, win).empty()) << "the request ended before the window was looked at";
    EXPECT_LT(share_changed(before, during), 0.02) << "the window did not draw itself again while it waited";

    // One box, in time, and nothing after it.
    const Window box = wait_other_window(x, win, 30);
    ASSERT_NE(box, 0u) << "no box\n" << app.read_output();
    const double waited = std::chrono::duration<double>(clock_type::now() - pressed).count();
    EXPECT_LT(waited, 20.0) << "the box came after " << waited << " s";
    // The box's words are the status line's, which the result file keeps whole.
    std::string status;
    auto until = clock_type::now() + std::chrono::seconds(5);
    while (clock_type::now() < until && status.find("Saving failed.") == std::string::npos) {
        status = result_lines(folder);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(status.find("] Saving failed.\\nThe camera did not answer: Receiving from the device timed out."),
              std::string::npos)
        << status;
    EXPECT_EQ(status.find("comThroughDORVEX"), std::string::npos) << status;
    press_key(x, box, XK_Return);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(shown_windows(x, win).empty()) << "a second box for the same Save";

    relay.plug_in();
    close_window(x, win);
    EXPECT_EQ(app.wait(40000), 0) << app.read_output();
    XCloseDisplay(x);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}
