// The real window under a private X server, its camera behind a relay whose cable is pulled after
// the login: R&D Save waits for the camera with the window alive (it repaints what was covered while
// the request is out) and ends in one box, whose words (also on the status line) name what failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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

// The emulated camera behind a cable the test can pull, and the workstation shown on a private X
// server with its settings pointing through the cable: where each test here starts.
struct cabled_workstation {
    qvs::emulator::camera_emulator emu;
    std::unique_ptr<cable_relay> relay;
    std::string folder;
    workstation_screen screen;

    // Empty, or what did not start.
    std::string start(const std::string& xvfb) {
        if (!emu.start()) return "the camera emulator did not start";
        relay = std::make_unique<cable_relay>(emu.port());
        if (relay->port() <= 0) return "the cable relay did not start";
        folder = workstation_folder(TREVASC_PATH, "qvs_lost_camera");
        if (folder.empty()) return "no working folder";
        write_camera_settings(folder, relay->port());
        return screen.start(xvfb, folder);
    }
};

}  // namespace

TEST(trevasc_program, rd_save_to_a_camera_whose_cable_is_pulled_keeps_the_window_alive_and_shows_one_box) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    cabled_workstation rig;
    ASSERT_EQ(rig.start(xvfb), "");
    auto& [server, x, app, win, wx, wy] = rig.screen;
    cable_relay& relay = *rig.relay;
    const std::string& folder = rig.folder;
    window_dump shown = rig.screen.log_in(folder, [](window_dump& d) { return d.controls[kTabs].shown; });
    ASSERT_EQ(shown.controls[kLogin].text, "Log out") << "no login";

    const std::string page_owner = "page" + std::to_string(kDebugPage);
    shown = open_page(x, wx, wy, folder, shown, kDebugPage, kSave);
    const dumped* save = find(shown, page_owner, kSave);
    const dumped* page = find(shown, "page", kDebugPage);
    ASSERT_TRUE(save && save->shown && page) << "no R&D page";
    const dumped save_button = *save;
    const dumped debug_page = *page;

    // A part of the page away from the button that will have the focus, as it stands before.
    const int left = wx + debug_page.x + 4, top = wy + debug_page.y + 4;
    const int w = std::min(160, debug_page.w / 3), h = std::min(120, debug_page.h / 3);
    XTestFakeMotionEvent(x, -1, 1, 1, CurrentTime);  // the pointer out of the picture
    XSync(x, False);
    // Once the pointer's going has been drawn, two looks a moment apart agree.
    std::vector<unsigned long> before = pixels(x, left, top, w, h);
    wait_for(
        [&] {
            const std::vector<unsigned long> again = pixels(x, left, top, w, h);
            const bool settled = !again.empty() && again == before;
            before = again;
            return settled;
        },
        30);
    ASSERT_FALSE(before.empty());

    relay.pull();
    const auto pressed = clock_type::now();
    click(x, wx + debug_page.x + save_button.x + save_button.w / 2,
          wy + debug_page.y + save_button.y + save_button.h / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    XTestFakeMotionEvent(x, -1, 1, 1, CurrentTime);
    ASSERT_TRUE(shown_windows(x, win).empty()) << "the camera was not waited for";
    cover_and_uncover(x, left, top, w, h);
    // Drawn again while it waits: looked at until the part is as before, or a box has come.
    std::vector<unsigned long> during;
    wait_for(
        [&] {
            during = pixels(x, left, top, w, h);
            return share_changed(before, during) < 0.02 || !shown_windows(x, win).empty();
        },
        20);
    EXPECT_TRUE(shown_windows(x, win).empty()) << "the request ended before the window was looked at";
    EXPECT_LT(share_changed(before, during), 0.02) << "the window did not draw itself again while it waited";

    // One box, in time, and nothing after it.
    const Window box = wait_other_window(x, win, 30);
    ASSERT_NE(box, 0u) << "no box\n" << app.read_output();
    const double waited = std::chrono::duration<double>(clock_type::now() - pressed).count();
    EXPECT_LT(waited, 20.0) << "the box came after " << waited << " s";
    // The box's words are the status line's, which the result file keeps whole.
    std::string status;
    auto until = clock_type::now() + std::chrono::seconds(60);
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

namespace {

constexpr int kUserPage = 164, kStitchingMode = 1131, kDistance = 1125, kVideoMode = 1071, kLiveView = 1002;
const char* const kNoAnswer = "The camera did not answer: Receiving from the device timed out. (error code 10)";

// Turns the mouse wheel over a control of the window: a drop-down list shows its next item (one
// notch down) or the one before (up), as the user's wheel would choose it.
void wheel_over(Display* x, int screen_x, int screen_y, bool down) {
    XTestFakeMotionEvent(x, -1, screen_x, screen_y, CurrentTime);
    const unsigned button = down ? 5 : 4;
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    XFlush(x);
}

// The camera's actions of the window, each with the cable out from its start to its last box:
// every box they showed, in the order they came, read from the window dump while each was up.
struct boxes_seen {
    std::vector<std::string> texts;
    // Waits up to `seconds` for a box; answers each with Enter as it comes, and goes on until none
    // has come for `quiet_ms`.
    void collect(Display* x, Window win, const std::string& folder, int seconds, int quiet_ms) {
        const auto until = clock_type::now() + std::chrono::seconds(seconds);
        auto last = clock_type::now();
        bool any = false;
        std::string answered_dump;  // the dump as it stood once the last box had gone
        while (clock_type::now() < until) {
            const Window box = wait_other_window(x, win, 1);
            if (!box) {
                if (any && clock_type::now() - last > std::chrono::milliseconds(quiet_ms)) return;
                continue;
            }
            // The dump is written twice a second, but not while a request holds the window: the
            // box's words are in the first dump written after the last box had gone.
            std::string text;
            for (int i = 0; i < 30 && text.empty(); ++i) {
                if (dump_text(folder) != answered_dump) {
                    const window_dump d = read_dump(folder + "windows.txt");
                    if (!d.boxes.empty()) text = d.boxes.back();
                }
                if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (text.empty()) {
                // A box straight after the last one, with no request between: the dump still says it.
                const window_dump d = read_dump(folder + "windows.txt");
                text = d.boxes.empty() ? "(a box whose words were not dumped)" : d.boxes.back();
            }
            texts.push_back(text);
            press_key(x, box, XK_Return);
            for (int i = 0; i < 50 && !shown_windows(x, win).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answered_dump = dump_text(folder);
            any = true;
            last = clock_type::now();
        }
    }

    static std::string dump_text(const std::string& folder) {
        std::ifstream in(folder + "windows.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

// With the cable pulled after the login, a Save of a new distance and video output mode and the user
// page's Stitching Mode each end in one box in the system's words, naming what failed, with no raw
// request text; the distance typed stays in its field and the lists show what the camera holds.
TEST(trevasc_program, save_and_stitching_mode_to_a_camera_whose_cable_is_pulled_show_one_box_each) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    cabled_workstation rig;
    ASSERT_EQ(rig.start(xvfb), "");
    auto& [server, x, app, win, wx, wy] = rig.screen;
    cable_relay& relay = *rig.relay;
    const std::string& folder = rig.folder;
    const dumped* mode = nullptr;
    window_dump shown = rig.screen.log_in(folder, [&mode](window_dump& d) {
        mode = find(d, "page" + std::to_string(kUserPage), kStitchingMode);
        return mode && mode->shown && mode->selected == 1;
    });
    mode = find(shown, "page" + std::to_string(kUserPage), kStitchingMode);
    ASSERT_EQ(shown.controls[kLogin].text, "Log out") << "no login";
    ASSERT_TRUE(mode && mode->shown && mode->selected == 1) << "the user page does not show the camera's mode";
    const dumped* page = find(shown, "page", kUserPage);
    ASSERT_NE(page, nullptr);
    const dumped user_page = *page, stitching_mode = *mode;
    const dumped distance = shown.controls[kDistance], video_mode = shown.controls[kVideoMode];
    const int camera_video_mode = video_mode.selected;
    ASSERT_GE(camera_video_mode, 0);

    // The live view stopped first: its own notice of a lost picture is not what this looks at.
    auto until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && shown.controls[kLiveView].text != "Stop live view") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shown = read_dump(folder + "windows.txt");
    }
    const dumped live_view = shown.controls[kLiveView];
    click(x, wx + live_view.x + live_view.w / 2, wy + live_view.y + live_view.h / 2);
    until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && shown.controls[kLiveView].text != "Live View") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shown = read_dump(folder + "windows.txt");
    }
    ASSERT_EQ(shown.controls[kLiveView].text, "Live View") << "the live view did not stop";

    relay.pull();

    // One Save of a new distance and another video output mode.
    click(x, wx + distance.x + distance.w / 2, wy + distance.y + distance.h / 2);
    wait_for([&] { return read_dump(folder + "windows.txt").focus_id == kDistance; }, 30);
    for (KeySym k : {XK_End, XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_2, XK_5}) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), False, CurrentTime);
        XFlush(x);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    wheel_over(x, wx + video_mode.x + video_mode.w / 2, wy + video_mode.y + video_mode.h / 2, camera_video_mode == 0);
    until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until) {
        shown = read_dump(folder + "windows.txt");
        if (shown.controls[kVideoMode].selected != camera_video_mode && shown.controls[kDistance].text == "25") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(shown.controls[kDistance].text, "25");
    ASSERT_NE(shown.controls[kVideoMode].selected, camera_video_mode) << "the wheel did not choose another mode";
    const dumped save = shown.controls[kSave];
    click(x, wx + save.x + save.w / 2, wy + save.y + save.h / 2);
    boxes_seen save_boxes;
    save_boxes.collect(x, win, folder, 60, 12000);
    EXPECT_EQ(save_boxes.texts,
              std::vector<std::string>{"Saving best stitching distance failed.\\nSetting video output "
                                       "mode failed.\\n" +
                                       std::string(kNoAnswer)});
    shown = read_dump(folder + "windows.txt");
    EXPECT_EQ(shown.controls[kDistance].text, "25") << "what was typed is lost";
    EXPECT_EQ(shown.controls[kVideoMode].selected, camera_video_mode) << "the list does not show the camera's mode";

    // The user page's Stitching Mode, from user calibration to factory calibration.
    wheel_over(x, wx + user_page.x + stitching_mode.x + stitching_mode.w / 2,
               wy + user_page.y + stitching_mode.y + stitching_mode.h / 2, false);
    boxes_seen mode_boxes;
    mode_boxes.collect(x, win, folder, 60, 12000);
    EXPECT_EQ(mode_boxes.texts,
              std::vector<std::string>{"Setting \"Factory Calibration\" mode failed!\\n" + std::string(kNoAnswer)});
    shown = read_dump(folder + "windows.txt");
    mode = find(shown, "page" + std::to_string(kUserPage), kStitchingMode);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->selected, 1) << "the list does not show the camera's mode";

    relay.plug_in();
    close_window(x, win);
    EXPECT_EQ(app.wait(40000), 0) << app.read_output();
    XCloseDisplay(x);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}

namespace {

constexpr int kWorkMode = 1072;

// The live view stopped, so that its own notice of a lost picture does not come into what a test
// looks at; false when it did not stop.
bool stop_live_view(Display* x, int wx, int wy, const std::string& folder) {
    window_dump shown = read_dump(folder + "windows.txt");
    auto until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && shown.controls[kLiveView].text != "Stop live view") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shown = read_dump(folder + "windows.txt");
    }
    const dumped live_view = shown.controls[kLiveView];
    click(x, wx + live_view.x + live_view.w / 2, wy + live_view.y + live_view.h / 2);
    until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && shown.controls[kLiveView].text != "Live View") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shown = read_dump(folder + "windows.txt");
    }
    return shown.controls[kLiveView].text == "Live View";
}

}  // namespace

// Work Mode changed while the camera answers late, and Enter pressed a second later, while the window
// waits: the reboot question that follows the change is not answered by that Enter. It stays on the
// screen past its first moment, the camera is neither rebooted nor logged out, and only a key given
// to the question itself answers it.
TEST(trevasc_program, an_enter_given_while_the_window_waits_never_answers_the_reboot_question) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    cabled_workstation rig;
    ASSERT_EQ(rig.start(xvfb), "");
    auto& [server, x, app, win, wx, wy] = rig.screen;
    cable_relay& relay = *rig.relay;
    const std::string& folder = rig.folder;
    window_dump shown = rig.screen.log_in(
        folder, [](window_dump& d) { return d.controls[kWorkMode].shown && d.controls[kWorkMode].selected >= 0; });
    ASSERT_EQ(shown.controls[kLogin].text, "Log out") << "no login";
    ASSERT_TRUE(stop_live_view(x, wx, wy, folder)) << "the live view did not stop";
    const dumped work_mode = read_dump(folder + "windows.txt").controls[kWorkMode];
    ASSERT_GE(work_mode.selected, 0);
    rig.emu.clear_calls();

    relay.hold();
    const auto changed = clock_type::now();
    wheel_over(x, wx + work_mode.x + work_mode.w / 2, wy + work_mode.y + work_mode.h / 2, work_mode.selected == 0);
    // The technician's Enter, a second after the change, while the camera has not answered.
    std::this_thread::sleep_until(changed + std::chrono::seconds(1));
    press_key(x, win, XK_Return);
    std::this_thread::sleep_until(changed + std::chrono::seconds(3));
    ASSERT_TRUE(shown_windows(x, win).empty()) << "the window did not wait for the camera";
    relay.release();

    const Window box = wait_other_window(x, win, 30);
    ASSERT_NE(box, 0u) << "no question\n" << app.read_output();
    // Well past the first moment, the question is still there and nothing went to the camera.
    const auto asked = clock_type::now();
    while (clock_type::now() - asked < std::chrono::milliseconds(2000)) {
        ASSERT_FALSE(shown_windows(x, win).empty()) << "the question went unanswered by anyone";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(rig.emu.count_calls("reboot"), 0u);
    EXPECT_EQ(rig.emu.count_calls("logout"), 0u);
    const window_dump asking = read_dump(folder + "windows.txt");
    ASSERT_FALSE(asking.boxes.empty());
    EXPECT_NE(asking.boxes.back().find("Reboot the device now?"), std::string::npos) << asking.boxes.back();

    // A key given to the question answers it (Yes): the camera reboots, and its notice is answered too.
    press_key(x, box, XK_Return);
    const auto until = clock_type::now() + std::chrono::seconds(20);
    while (clock_type::now() < until && rig.emu.count_calls("reboot") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.emu.count_calls("reboot"), 1u) << "the question took no key after its first moment";
    if (const Window notice = wait_other_window(x, win, 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        press_key(x, notice, XK_Return);
    }
    rig.emu.finish_reboot();
    close_window(x, win);
    EXPECT_EQ(app.wait(40000), 0) << app.read_output();
    XCloseDisplay(x);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}
