// The real window against the emulator program serving the synthetic rig, under a private X
// server, as a technician trying it out: the four previews show the rig's four sensor pictures;
// closing the window while the tuning library runs asks whether to wait or to stop, and "stop"
// keeps the window until the tuning has stopped, sends no corrections and shows no box once the
// window is gone; "stop" answered only after the tuning library has ended still sends nothing. ("Wait" is the road of
// the fine tuning's own window test.)
#include <gtest/gtest.h>

// OpenCV before the X headers, whose macros would otherwise clash with its names.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "aft_window_helpers.h"

namespace fs = std::filesystem;
using namespace x_desktop;
using namespace aft_window;

namespace {

using clock_type = std::chrono::steady_clock;

const char* const kHeldForAnswer = "Auto Fine Tuning waits for the answer to the close question before sending.";

std::string corrections_enabled(int port) {
    cJSON* doc = cJSON_Parse(corrections_document(port).c_str());
    const cJSON* pc = cJSON_GetObjectItemCaseSensitive(doc, "PanoramaCorrections");
    const char* e = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(pc, "enabled"));
    const std::string enabled = e ? e : "";
    cJSON_Delete(doc);
    return enabled;
}

// Normalised correlation of two grey pictures of one size.
double correlation(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat r;
    cv::matchTemplate(a, b, r, cv::TM_CCOEFF_NORMED);
    return r.at<float>(0, 0);
}

struct desktop_run {
    desktop_run(Display* display_connection, std::string display_name, std::string program_folder)
        : x(display_connection), display(std::move(display_name)), folder(std::move(program_folder)) {}
    Display* x = nullptr;
    std::string display;
    std::string folder;
    child_process app;
    Window win = 0;
    int wx = 0, wy = 0;
    window_dump shown;

    // Starts the program, logs in with Enter and waits for the four live pictures.
    bool start_and_log_in() {
        win = start_workstation(app, x, display, folder);
        if (!win) return false;
        Window child;
        XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
        press_key(x, win, XK_Return);
        const auto until = clock_type::now() + std::chrono::seconds(30);
        while (clock_type::now() < until) {
            shown = read_dump(folder + "windows.txt");
            int pictures = 0;
            for (int id : {1004, 1003, 1006, 1007}) pictures += shown.controls[id].text == "picture";
            if (shown.controls[1013].text == "Log out" && shown.controls[1112].shown && pictures == 4) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // Opens the debug tab and presses "QVSP_AFT".
    bool start_tuning() {
        shown = open_page(x, wx, wy, folder, shown, 165, 1143);
        const dumped* button = find(shown, "page165", 1143);
        const dumped* page = find(shown, "page", 165);
        if (!button || !button->shown || !page) return false;
        const std::size_t runs = count_of(run_logs(folder), kTuningBegins);
        const int bx = wx + page->x + button->x + button->w / 2, by = wy + page->y + button->y + button->h / 2;
        // A click before the toolkit has put the button on the screen reaches the page behind it: the
        // click is given again until the tuning has taken the button (disabled while it runs); a click
        // on the disabled button does nothing.
        for (int attempt = 0; attempt < 5; ++attempt) {
            click(x, bx, by);
            const bool taken = wait_for(
                [&] {
                    shown = read_dump(folder + "windows.txt");
                    const dumped* b = find(shown, "page165", 1143);
                    return (b && !b->enabled) || count_of(run_logs(folder), kTuningBegins) > runs;
                },
                15);
            if (taken) break;
        }
        // Once the tuning library runs, the tuning can only end or be stopped after it.
        return wait_tuning_library(folder, runs, 180);
    }
};

}  // namespace

TEST(trevasc_program, shows_the_rig_and_stops_the_fine_tuning_when_closed) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    char name[] = "/tmp/qvs_close_tuning_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = std::string(name) + "/";
    fs::copy_file(TREVASC_PATH, folder + "trevasc");
    fs::permissions(folder + "trevasc", fs::perms::owner_all);
    fs::copy_file(fs::path(TREVASC_PATH).parent_path() / "PointConfig.ini", folder + "PointConfig.ini");
    // The smallest canvas the tuning takes: the run is shorter, and still a whole tuning.
    std::ofstream(folder + "aft.ini", std::ios::binary) << "20\r\n0.2\r\n";

    const int port = free_loopback_port();
    ASSERT_GT(port, 0);
    child_process emulator;
    ASSERT_TRUE(emulator.start({EMULATOR_PATH, "--port", std::to_string(port), "--rig-scene", folder + "rig"}, {},
                               folder, true));
    ORV_Init();
    auto until = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < until && corrections_document(port).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(corrections_enabled(port), "false");
    std::ofstream(folder + "Config.ini", std::ios::binary) << "127.0.0.1\r\n"
                                                           << port << "\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n";

    x_server server;
    ASSERT_TRUE(server.start(xvfb)) << "the X server did not start";
    Display* x = open_display(server);
    ASSERT_NE(x, nullptr);

    // ---- the four previews show the rig's four pictures
    desktop_run stop_run(x, server.display, folder);
    ASSERT_TRUE(stop_run.start_and_log_in()) << "no login with four live pictures";
    // The dump has the pictures before the screen does: screenshots until every pane shows more
    // than a flat colour, or the time is up.
    const std::string shot = folder + "screen.png";
    const int panes[4] = {1004, 1003, 1006, 1007};
    cv::Mat screen;
    wait_for(
        [&] {
            if (std::system((import + " -display " + server.display + " -window root " + shot).c_str()) != 0)
                return false;
            screen = cv::imread(shot, cv::IMREAD_GRAYSCALE);
            if (screen.empty()) return false;
            for (int id : panes) {
                const dumped& c = stop_run.shown.controls[id];
                const cv::Rect area =
                    cv::Rect(stop_run.wx + c.x + 2, stop_run.wy + c.y + 2, c.w - 4, (c.h - 4) * 3 / 4) &
                    cv::Rect(0, 0, screen.cols, screen.rows);
                if (area.area() <= 1000) return false;
                cv::Scalar mean, spread;
                cv::meanStdDev(screen(area), mean, spread);
                if (spread[0] <= 15.0) return false;
            }
            return true;
        },
        60);
    ASSERT_FALSE(screen.empty());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const dumped& c = stop_run.shown.controls[panes[i]];
        // Inside the frame's border, above the frame number drawn near the bottom.
        cv::Rect area(stop_run.wx + c.x + 2, stop_run.wy + c.y + 2, c.w - 4, (c.h - 4) * 3 / 4);
        area &= cv::Rect(0, 0, screen.cols, screen.rows);
        ASSERT_GT(area.area(), 1000);
        const cv::Mat pane = screen(area);
        cv::Scalar mean, spread;
        cv::meanStdDev(pane, mean, spread);
        EXPECT_GT(spread[0], 15.0) << "a flat colour";
        double own = 0, best_other = -1;
        for (int k = 0; k < 4; ++k) {
            const cv::Mat picture =
                cv::imread(folder + "rig/camera_" + std::to_string(k) + ".jpg", cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(picture.empty());
            cv::Mat scaled;
            cv::resize(picture, scaled, {c.w - 4, c.h - 4}, 0, 0, cv::INTER_AREA);
            const double r = correlation(pane, scaled(cv::Rect(0, 0, area.width, area.height)));
            if (k == i)
                own = r;
            else
                best_other = std::max(best_other, r);
        }
        EXPECT_GT(own, 0.8) << "pane " << i << " is not sensor " << i << "'s picture";
        EXPECT_GT(own, best_other + 0.1) << "pane " << i << " looks like another sensor";
    }

    // ---- closed during the tuning, answered "stop"
    ASSERT_TRUE(stop_run.start_tuning());
    close_window(x, stop_run.win);
    const Window question = wait_other_window(x, stop_run.win, 60);
    ASSERT_NE(question, 0u) << "no question before closing";
    press_key(x, question, XK_n, XK_Alt_L);  // No: stop it
    // The library's run goes on a while: the window stays, and its title says why.
    std::string shown_title;
    EXPECT_TRUE(wait_for(
        [&] {
            char* title = nullptr;
            if (XFetchName(x, stop_run.win, &title) && title) {
                shown_title = title;
                XFree(title);
            }
            return shown_title.find("Stopping the automatic fine tuning") != std::string::npos;
        },
        30))
        << shown_title;
    XWindowAttributes main_window{};
    ASSERT_TRUE(XGetWindowAttributes(x, stop_run.win, &main_window));
    EXPECT_EQ(main_window.map_state, IsViewable);
    // The window stays until the tuning has stopped; nothing else shows meanwhile or after.
    bool other_box = false;
    int code = -1;
    until = clock_type::now() + std::chrono::seconds(120);
    while (clock_type::now() < until) {
        int status = 0;
        if (::waitpid(stop_run.app.pid, &status, WNOHANG) == stop_run.app.pid) {
            stop_run.app.pid = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        for (Window w : shown_windows(x, stop_run.win))
            if (w != question) other_box = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(code, 0) << stop_run.app.read_output();
    EXPECT_FALSE(other_box) << "a box showed after the answer";
    EXPECT_EQ(corrections_enabled(port), "false") << "corrections reached the camera";
    EXPECT_NE(run_logs(folder).find("Auto Fine Tuning stopped as the window closes; no corrections were sent"),
              std::string::npos);

    // ---- closed during the tuning, "stop" answered only after the tuning library has ended: the
    // tuning waited at its send for the answer, so the answer still holds
    const std::string stop_line = "Auto Fine Tuning stopped as the window closes; no corrections were sent";
    const std::size_t stops = count_of(run_logs(folder), stop_line);
    const std::size_t holds = count_of(run_logs(folder), kHeldForAnswer);
    desktop_run late_run(x, server.display, folder);
    ASSERT_TRUE(late_run.start_and_log_in()) << "no second login";
    ASSERT_TRUE(late_run.start_tuning());
    close_window(x, late_run.win);
    const Window late_question = wait_other_window(x, late_run.win, 60);
    ASSERT_NE(late_question, 0u) << "no question before closing";
    until = clock_type::now() + std::chrono::seconds(120);
    while (count_of(run_logs(folder), kHeldForAnswer) == holds && clock_type::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GT(count_of(run_logs(folder), kHeldForAnswer), holds) << "the tuning did not wait for the answer";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(corrections_enabled(port), "false") << "corrections went out while the question was up";
    press_key(x, late_question, XK_n, XK_Alt_L);  // No: stop it
    EXPECT_EQ(late_run.app.wait(60000), 0) << late_run.app.read_output();
    EXPECT_EQ(corrections_enabled(port), "false") << "corrections reached the camera after a late No";
    EXPECT_EQ(count_of(run_logs(folder), stop_line), stops + 1);

    XCloseDisplay(x);
    ORV_Cleanup();
    ::kill(emulator.pid, SIGTERM);
    emulator.wait(10000);
    std::error_code ec;
    if (!std::getenv("QVS_KEEP_SHOT")) fs::remove_all(folder, ec);
}
