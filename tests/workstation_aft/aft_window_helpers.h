#pragma once
// What the fine-tuning tests in the real window share: acting as keyboard and mouse on a private X
// server, finding a page's control in the window dump, the top-level windows shown, and the
// emulator's corrections document read through the device client.
// OpenCV before the X headers, whose macros would otherwise clash with its names.
#include <opencv2/core.hpp>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvenlink.h"
#include "free_port.h"
#include "x_desktop.h"
#include "x_keyboard.h"

namespace aft_window {

using namespace x_desktop;

// Acts as the mouse would (toolkits ignore events other programs send).
inline void click(Display* x, int screen_x, int screen_y) {
    XTestFakeMotionEvent(x, -1, screen_x, screen_y, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
}

inline const dumped* find(const window_dump& d, const std::string& owner, int id) {
    for (const auto& c : d.all)
        if (c.owner == owner && c.id == id) return &c;
    return nullptr;
}

// The top-level windows on the screen now, but `except`, larger than a stray pixel.
inline std::vector<Window> shown_windows(Display* x, Window except = 0) {
    // A window may go between the listing and the look at it: open_display made that no error.
    std::vector<Window> out;
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent_return, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (children[i] != except && XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
                a.width > 50 && a.height > 30)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    return out;
}

// Shows the page `page` of the main window by clicking along the top of its tab control (`shown`,
// the dump that has it), until the page's control `id` shows: after each click the dump is watched
// for it a while before the next place is tried. The last dump read; the control shows in it unless
// no place along the row brought the page up.
inline window_dump open_page(Display* x, int wx, int wy, const std::string& folder, window_dump shown, int page,
                             int id) {
    const std::string owner = "page" + std::to_string(page);
    const dumped tab = shown.controls[1112];
    auto showing = [&] {
        const dumped* c = find(shown, owner, id);
        return c && c->shown && find(shown, "page", page);
    };
    for (int round = 0; round < 3 && !showing(); ++round)
        for (int step = 0; step < 12 && !showing(); ++step) {
            click(x, wx + tab.x + tab.w * (30 + 5 * step) / 100, wy + tab.y + 10);
            wait_for(
                [&] {
                    shown = read_dump(folder + "windows.txt");
                    return showing();
                },
                1.5);
        }
    return shown;
}

// Every run log the program wrote below its folder, as one text.
inline std::string run_logs(const std::string& folder) {
    std::string all;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(folder + "result", ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind("log_", 0) == 0) {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
    return all;
}

const char* const kTuningBegins = "call ZN_QVS_AutoFineTuningJoint begin";

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until the run log tells of one more run of the tuning library than `before`.
inline bool wait_tuning_library(const std::string& folder, std::size_t before, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (count_of(run_logs(folder), kTuningBegins) > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits for a shown top-level window other than `main` and `besides`; 0 when none came.
inline Window wait_other_window(Display* x, Window main, int seconds, Window besides = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (Window w : shown_windows(x, main))
            if (w != besides) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// A document the emulator holds, read through the device client; empty when it cannot be read.
inline std::string camera_document(int port, const std::string& path) {
    ORV_DEVICEINFO_V30 info{};
    const std::int32_t login =
        ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(port), "admin", "admin12345", &info);
    if (login < 0) return {};
    std::string request = "GET " + path + "?format=json\r\n";
    char body[1] = {0};
    std::vector<char> reply(1 << 16, 0);
    char status[256] = {};
    ORV_XML_CONFIG_INPUT in{};
    in.dwSize = sizeof in;
    in.lpRequestUrl = request.data();
    in.dwRequestUrlLen = static_cast<std::uint32_t>(request.size());
    in.lpInBuffer = body;
    ORV_XML_CONFIG_OUTPUT out{};
    out.dwSize = sizeof out;
    out.lpOutBuffer = reply.data();
    out.dwOutBufferSize = static_cast<std::uint32_t>(reply.size() - 1);
    out.lpStatusBuffer = status;
    out.dwStatusSize = sizeof status;
    const bool ok = ORV_STDXMLConfig(login, &in, &out);
    ORV_Logout_V30(login);
    return ok ? std::string(reply.data()) : std::string();
}

// The corrections document the emulator holds.
inline std::string corrections_document(int port) {
    return camera_document(port, "/DORVEX/Panorama/channels/1/corrections");
}

}  // namespace aft_window
