// Automatic correction in the real window on a private X server: on the emulated two-channel
// camera a click on Auto Correct runs the stand-in stitching-test program; the screen shows the
// progress bar moving and the panorama confirmation, a key press answers it, and the final box
// comes up once the camera was restored and logged out. A close during the run whose notice is
// never answered leaves nothing behind.
#include <gtest/gtest.h>

// OpenCV before the X headers, whose macros would otherwise clash with its names.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "camera_emulator.h"
#include "x_desktop.h"
#include "x_keyboard.h"

namespace fs = std::filesystem;
using namespace x_desktop;

namespace {

// The first shown window whose title begins with the prefix (the toolkit keeps hidden windows of
// the program's name too).
Window find_shown_window(Display* x, Window w, const std::string& prefix) {
    char* name = nullptr;
    if (XFetchName(x, w, &name) && name) {
        const std::string n = name;
        XFree(name);
        XWindowAttributes a{};
        if (n.rfind(prefix, 0) == 0 && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(x, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_shown_window(x, children[i], prefix);
        if (children) XFree(children);
    }
    return found;
}

Window wait_window(Display* x, const std::string& prefix, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (Window w = find_shown_window(x, DefaultRootWindow(x), prefix)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// Starts the copy of the workstation in `folder` with its correction window and waits for the
// window and its first dump; 0 when they did not come.
Window start_correction_window(child_process& app, Display* x, const std::string& display, const std::string& folder,
                               window_dump& shown) {
    if (!app.start({folder + "trevasc", "--correction"},
                   {{"DISPLAY", display},
                    {"WAYLAND_DISPLAY", ""},
                    {"LANG", "C.UTF-8"},
                    {"QVS_UI_DUMP", folder + "windows.txt"},
                    {"XDG_CONFIG_HOME", folder + "config"},
                    {"NO_AT_BRIDGE", "1"}},
                   folder, true))
        return 0;
    const Window win = wait_window(x, "QVSP-Factory Calibration, User Calibration, R&D Debug V2.00 ", 30);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (win && std::chrono::steady_clock::now() < until) {
        if (fs::exists(folder + "windows.txt")) {
            shown = read_dump(folder + "windows.txt");
            if (shown.controls.count(1013) && shown.controls.count(1015)) return win;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace

TEST(trevasc_program, automatic_correction_shows_its_progress_and_asks_for_the_panorama) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    qvs::emulator::camera_emulator emu;
    emu.preset_device_kind(2);
    ASSERT_TRUE(emu.start());

    char name[] = "/tmp/qvs_auto_correction_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = std::string(name) + "/";
    for (const char* program : {TREVASC_PATH, TESSVANE_PATH}) {
        const std::string copy = folder + fs::path(program).filename().string();
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms::owner_all);
    }
    {
        std::ofstream ini(folder + "Config.ini", std::ios::binary);
        ini << "127.0.0.1\r\n" << emu.port() << "\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n10\r\n0-基线版本\r\n";
        // The stand-in takes a moment, so the progress bar moves before the panorama is shown.
        std::ofstream(folder + "tessvane_full.knobs") << "delay_ms=2500\n";
    }

    x_server server;
    ASSERT_TRUE(server.start(xvfb)) << "the X server did not start";
    Display* x = open_display(server);
    ASSERT_NE(x, nullptr);
    child_process app;
    window_dump shown;
    const Window win = start_correction_window(app, x, server.display, folder, shown);
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(wait_for([&] { return window_shown(x, win); }, 30));
    click(x, win, shown.controls[1013]);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        shown = read_dump(folder + "windows.txt");
        if (shown.controls[1013].text == "Log out" && shown.controls[1048].shown) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(shown.controls[1013].text, "Log out");
    ASSERT_TRUE(shown.controls[1048].shown) << "no Auto Correct on the two-channel device";

    // The button was shown a moment ago, and the toolkit may map it a little later than the dump
    // says: a click before that reaches the window behind it, so it is repeated until the run
    // takes the button away.
    for (int attempt = 0; attempt < 5; ++attempt) {
        click(x, win, shown.controls[1048]);
        until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            shown = read_dump(folder + "windows.txt");
            if (!shown.controls[1048].enabled) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!shown.controls[1048].enabled) break;
    }
    const Window confirm = wait_window(x, "Information", 180);
    ASSERT_NE(confirm, 0u) << "no panorama confirmation";
    wait_for(
        [&] {
            shown = read_dump(folder + "windows.txt");
            return !shown.controls[1048].enabled && shown.controls[1088].text != "0/500";
        },
        30);
    EXPECT_FALSE(shown.controls[1048].enabled) << "Auto Correct stays off during the run";
    const std::string during = folder + "during.png";
    ASSERT_EQ(std::system((import + " -display " + server.display + " -window root " + during).c_str()), 0);
    // The progress counter moved while the stand-in worked.
    EXPECT_NE(shown.controls[1088].text, "0/500");
    cv::Mat picture = cv::imread(during, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());

    press_key(x, confirm, XK_Return);  // OK: upload, restore, log out
    const Window final_box = wait_window(x, "trevasc", 180);
    ASSERT_NE(final_box, 0u) << "no final box";
    const std::string after = folder + "final.png";
    ASSERT_EQ(std::system((import + " -display " + server.display + " -window root " + after).c_str()), 0);
    EXPECT_FALSE(emu.uploaded_channel_content(2).empty());
    EXPECT_EQ(emu.count_calls("remote_control"), 1u);
    press_key(x, final_box, XK_Return);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (find_shown_window(x, DefaultRootWindow(x), "trevasc") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        shown = read_dump(folder + "windows.txt");
        if (shown.controls[1013].text == "Login" && shown.controls[1013].enabled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(shown.controls[1013].text, "Login") << "the restore logged the window out";
    EXPECT_TRUE(shown.controls[1013].enabled);
    // Logged out: Auto Correct, Live View and Export wait for the next login.
    for (int id : {1048, 1002, 1089}) EXPECT_FALSE(shown.controls[id].enabled) << id;

    // The run's worker may still be coming back from its last box when the close arrives: the
    // window then says it closes after the run, and it does once that box is answered.
    close_window(x, win);
    int code = -1;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!app.ended(code)) {
        if (std::chrono::steady_clock::now() >= until) {
            code = app.wait(0);
            break;
        }
        if (const Window box = find_shown_window(x, DefaultRootWindow(x), "trevasc")) press_key(x, box, XK_Return);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::string output = app.read_output();
    EXPECT_EQ(code, 0) << output;
    // wxWidgets reports a call on the wrong thread (a timer started by the run's worker, say) as a
    // failed assertion on the program's output.
    EXPECT_EQ(output.find(" assert \""), std::string::npos) << output;
    XCloseDisplay(x);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}

// The close box during a run, its notice never answered: the notice gives way to the run's
// panorama question, the final box comes alone, and once that is answered the window goes and
// the program ends with nothing left on the screen to answer.
TEST(trevasc_program, a_close_notice_left_unanswered_goes_with_the_window) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";

    qvs::emulator::camera_emulator emu;
    emu.preset_device_kind(2);
    ASSERT_TRUE(emu.start());

    char name[] = "/tmp/qvs_close_notice_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = std::string(name) + "/";
    for (const char* program : {TREVASC_PATH, TESSVANE_PATH}) {
        const std::string copy = folder + fs::path(program).filename().string();
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms::owner_all);
    }
    {
        std::ofstream ini(folder + "Config.ini", std::ios::binary);
        ini << "127.0.0.1\r\n" << emu.port() << "\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n10\r\n0-基线版本\r\n";
        // Long enough for the close to come while the stand-in works.
        std::ofstream(folder + "tessvane_full.knobs") << "delay_ms=2500\n";
    }

    x_server server;
    ASSERT_TRUE(server.start(xvfb)) << "the X server did not start";
    Display* x = open_display(server);
    ASSERT_NE(x, nullptr);
    child_process app;
    window_dump shown;
    const Window win = start_correction_window(app, x, server.display, folder, shown);
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(wait_for([&] { return window_shown(x, win); }, 30));
    click(x, win, shown.controls[1013]);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        shown = read_dump(folder + "windows.txt");
        if (shown.controls[1013].text == "Log out" && shown.controls[1048].shown) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(shown.controls[1013].text, "Log out");
    for (int attempt = 0; attempt < 5 && shown.controls[1048].enabled; ++attempt) {
        click(x, win, shown.controls[1048]);
        until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            shown = read_dump(folder + "windows.txt");
            if (!shown.controls[1048].enabled) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_FALSE(shown.controls[1048].enabled) << "the run did not start";

    close_window(x, win);
    const Window notice = wait_window(x, "trevasc", 20);
    ASSERT_NE(notice, 0u) << "no notice of the close";
    // Not answered: the run goes on to its question, which shows alone.
    const Window confirm = wait_window(x, "Information", 180);
    ASSERT_NE(confirm, 0u) << "no panorama confirmation";
    EXPECT_TRUE(wait_for([&] { return find_shown_window(x, DefaultRootWindow(x), "trevasc") == 0; }, 20))
        << "the notice is still up under the question";
    press_key(x, confirm, XK_Return);
    const Window final_box = wait_window(x, "trevasc", 180);
    ASSERT_NE(final_box, 0u) << "no final box";
    EXPECT_EQ(emu.count_calls("remote_control"), 1u) << "the run restored the camera";
    press_key(x, final_box, XK_Return);

    // Nothing else is answered: the program ends by itself.
    const int code = app.wait(60000);
    const std::string output = app.read_output();
    EXPECT_EQ(code, 0) << "the program was still running (a box left behind?)\n" << output;
    EXPECT_EQ(output.find(" assert \""), std::string::npos) << output;
    EXPECT_EQ(emu.session_count(), 0);
    XCloseDisplay(x);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}

TEST(trevasc_program, offline_adjustment_plays_a_video_in_the_picture_area) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    char name[] = "/tmp/qvs_offline_window_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = std::string(name) + "/";
    fs::copy_file(TREVASC_PATH, folder + "trevasc");
    fs::permissions(folder + "trevasc", fs::perms::owner_all);
    {
        // No camera: the default address is never reached, the window only plays the video.
        cv::VideoWriter out(folder + "clip.mp4", cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 10,
                            cv::Size(320, 180));
        ASSERT_TRUE(out.isOpened());
        for (int i = 0; i < 40; ++i) {
            cv::Mat f(180, 320, CV_8UC3, cv::Scalar(40 + 5 * i, 120, 200 - 4 * i));
            cv::circle(f, {8 * i, 90}, 30, cv::Scalar(255, 255, 255), cv::FILLED);
            out.write(f);
        }
    }

    x_server server;
    ASSERT_TRUE(server.start(xvfb)) << "the X server did not start";
    Display* x = open_display(server);
    ASSERT_NE(x, nullptr);
    child_process app;
    window_dump shown;
    const Window win = start_correction_window(app, x, server.display, folder, shown);
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(wait_for([&] { return window_shown(x, win); }, 30));
    click(x, win, shown.controls[1015]);
    const Window chooser = wait_window(x, "Selcet a video file", 60);
    ASSERT_NE(chooser, 0u) << "no file dialog";
    // The dialog opens in the program's folder: the location field takes the file's name. The
    // dialog shows no sign of having taken the keys, so they are given again while it stays open.
    auto playing = [&] {
        shown = read_dump(folder + "windows.txt");
        return shown.controls[1015].text == "StopOfflineAdjust" && shown.controls[1000].text == "picture";
    };
    for (int attempt = 0; attempt < 4 && window_shown(x, chooser); ++attempt) {
        XSetInputFocus(x, chooser, RevertToParent, CurrentTime);
        XSync(x, False);
        const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
        XTestFakeKeyEvent(x, control, True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_l), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_l), False, CurrentTime);
        XTestFakeKeyEvent(x, control, False, CurrentTime);
        for (const char c : std::string("clip.mp4")) {
            const KeyCode k = XKeysymToKeycode(x, c == '.' ? XK_period : static_cast<KeySym>(c));
            XTestFakeKeyEvent(x, k, True, CurrentTime);
            XTestFakeKeyEvent(x, k, False, CurrentTime);
        }
        XFlush(x);
        press_key(x, chooser, XK_Return);
        wait_for([&] { return !window_shown(x, chooser); }, 20);
    }
    wait_for(playing, 90);
    ASSERT_EQ(shown.controls[1015].text, "StopOfflineAdjust");
    EXPECT_FALSE(shown.controls[1013].enabled) << "Login is off while the video plays";

    // Pictures of the screen one after another until the video area has changed between the first
    // and the last, or the time is up.
    Window child;
    int wx = 0, wy = 0;
    XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
    const dumped video = shown.controls[1000];
    cv::Mat pictures[2];
    double changed = 0.0;
    for (int i = 0; i < 2; ++i) {
        const std::string shot = folder + "offline" + std::to_string(i) + ".png";
        wait_for(
            [&] {
                if (std::system((import + " -display " + server.display + " -window root " + shot).c_str()) != 0)
                    return false;
                const cv::Mat picture = cv::imread(shot, cv::IMREAD_COLOR);
                const cv::Rect area =
                    cv::Rect(wx + video.x, wy + video.y, video.w, video.h) & cv::Rect(0, 0, picture.cols, picture.rows);
                if (area.area() == 0) return false;
                pictures[i] = picture(area).clone();
                if (i == 0) return true;
                cv::Mat difference;
                cv::absdiff(pictures[0], pictures[1], difference);
                changed = cv::sum(difference)[0] + cv::sum(difference)[1] + cv::sum(difference)[2];
                return changed > 1000.0 * 255;
            },
            30);
        ASSERT_FALSE(pictures[i].empty()) << "no screenshot";
    }
    EXPECT_GT(changed, 1000.0 * 255) << "the video area did not change";

    click(x, win, shown.controls[1015]);  // stop
    wait_for(
        [&] {
            shown = read_dump(folder + "windows.txt");
            return shown.controls[1015].text == "OffLine Correct";
        },
        60);
    EXPECT_EQ(shown.controls[1015].text, "OffLine Correct") << "the button's own name again";
    EXPECT_TRUE(shown.controls[1013].enabled);

    close_window(x, win);
    const int code = app.wait(60000);
    EXPECT_EQ(code, 0) << app.read_output();
    XCloseDisplay(x);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}
