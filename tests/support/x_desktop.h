// A private X server for the tests of the real window, and the window dump the program writes.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "x_keyboard.h"

namespace x_desktop {

inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        std::string p = d + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// A private X server on a display number it picks itself.
struct x_server {
    child_process proc;
    std::string display;

    // `screen`: width x height x depth of the one screen.
    bool start(const std::string& xvfb, const std::string& screen = "1600x1000x24") {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        bool ok = proc.start({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                             {}, {}, false, fds[1]);
        ::close(fds[1]);
        if (!ok) {
            ::close(fds[0]);
            return false;
        }
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        while (::poll(&p, 1, 15000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        return true;
    }
    ~x_server() {
        if (proc.pid > 0) {
            ::kill(proc.pid, SIGTERM);
            proc.wait(5000);
        }
    }
};

// Windows come and go while a test walks the tree, so an X error about one that has just gone is
// expected. Xlib's default handler would end the test process there and leave its X server and program
// holding the test's output open, so that the run hangs instead of failing.
inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

inline Display* open_display(const x_server& server) {
    XSetErrorHandler(ignore_x_errors);
    return XOpenDisplay(server.display.c_str());
}

inline Window find_window(Display* x, Window w, const std::string& prefix) {
    char* name = nullptr;
    if (XFetchName(x, w, &name) && name) {
        std::string n = name;
        XFree(name);
        if (n.rfind(prefix, 0) == 0) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(x, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_window(x, children[i], prefix);
        if (children) XFree(children);
    }
    return found;
}

// What the program's window dump says about one control: owner, kind, shown, enabled, place, text,
// the width its caption needs (0 for controls without one), and whether it is shown in its own
// page or window (a page the tab control does not show hides it from the screen only).
struct dumped {
    std::string owner;
    int id = -1;
    std::string kind;
    bool shown = false, enabled = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::string text;
    int needed = 0;
    bool own_shown = false;
    int selected = -1;  // the item a drop-down list shows; -1: none, or no list
};

struct window_dump {
    std::string title;
    // The scrolled area holding the window's controls: its whole size, the part shown, and how far
    // it is scrolled (0 where the backend wrote none).
    int area_w = 0, area_h = 0, shown_w = 0, shown_h = 0, scroll_x = 0, scroll_y = 0;
    // Where the keyboard is: a control's owner and id, or owner "?" and the toolkit's class of a
    // window that is no control; owner empty when nothing of the program has it.
    std::string focus_owner, focus_class;
    int focus_id = -1;
    std::vector<dumped> all;
    std::map<int, dumped> controls;  // the main window's controls with an id
    // The texts asked for by QVS_UI_MEASURE, each measured in its control (kind "measured").
    std::vector<dumped> measured;
    // The texts of the message boxes open, each on one line (line ends written as \n).
    std::vector<std::string> boxes;
};

// A click in the middle of a control of `win`, as the mouse makes it.
inline void click(Display* x, Window win, const dumped& c) {
    Window child;
    int wx = 0, wy = 0;
    XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
    XTestFakeMotionEvent(x, -1, wx + c.x + c.w / 2, wy + c.y + c.h / 2, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
}

inline window_dump read_dump(const std::string& path) {
    window_dump d;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string part; std::getline(ls, part, '\t');) f.push_back(part);
        if (f.size() >= 2 && f[0] == "title") {
            d.title = f[1];
            continue;
        }
        if (f.size() >= 4 && f[0] == "focus") {
            d.focus_owner = f[1];
            d.focus_id = std::atoi(f[2].c_str());
            d.focus_class = f[3];
            continue;
        }
        if (f.size() >= 2 && f[0] == "box") {
            d.boxes.push_back(f[1]);
            continue;
        }
        if (f.size() >= 4 && f[0] == "canvas") {
            std::sscanf(f[1].c_str(), "%d,%d", &d.area_w, &d.area_h);
            std::sscanf(f[2].c_str(), "%d,%d", &d.shown_w, &d.shown_h);
            std::sscanf(f[3].c_str(), "%d,%d", &d.scroll_x, &d.scroll_y);
            continue;
        }
        if (f.size() < 6) continue;
        dumped c;
        c.owner = f[0];
        c.id = std::atoi(f[1].c_str());
        c.kind = f[2];
        c.shown = f[3] == "1";
        c.enabled = f[4] == "1";
        std::sscanf(f[5].c_str(), "%d,%d,%d,%d", &c.x, &c.y, &c.w, &c.h);
        if (f.size() > 6) c.text = f[6];
        if (f.size() > 7) c.needed = std::atoi(f[7].c_str());
        c.own_shown = f.size() > 8 ? f[8] == "1" : c.shown;
        if (f.size() > 9) c.selected = std::atoi(f[9].c_str());
        if (c.kind == "measured") {
            d.measured.push_back(c);
            continue;
        }
        d.all.push_back(c);
        if (c.owner == "control" && c.id != -1) d.controls[c.id] = c;
    }
    return d;
}

// Every caption wider than its control, one line each: of the controls on the screen, of those
// on the pages behind the other tabs, and of the texts measured for the program to show later.
inline std::vector<std::string> cut_captions(const window_dump& d) {
    std::vector<std::string> cut;
    auto check = [&cut](const dumped& c) {
        if (c.needed > c.w)
            cut.push_back(c.owner + " " + std::to_string(c.id) + " (" + c.kind + ") \"" + c.text + "\" needs " +
                          std::to_string(c.needed) + " pixels of " + std::to_string(c.w));
    };
    for (const auto& c : d.all) {
        const bool on_a_page = c.owner.rfind("page", 0) == 0 && c.owner != "page";
        if (c.shown || (on_a_page && c.own_shown)) check(c);
    }
    for (const auto& c : d.measured) check(c);
    return cut;
}

// Starts the copy of the workstation in `folder` on the display, with its window dump in
// "windows.txt" there, and waits up to 30 s for its main window and first dump; 0 when none came.
inline Window start_workstation(child_process& app, Display* x, const std::string& display, const std::string& folder) {
    if (!app.start({folder + "trevasc"},
                   {{"DISPLAY", display},
                    {"WAYLAND_DISPLAY", ""},
                    {"QVS_UI_DUMP", folder + "windows.txt"},
                    {"XDG_CONFIG_HOME", folder + "config"},
                    {"NO_AT_BRIDGE", "1"}},
                   folder, true))
        return 0;
    const std::string title_prefix = "QVSP-Factory Calibration, User Calibration, R&D Debug build ";
    Window win = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !(win && std::ifstream(folder + "windows.txt").good())) {
        win = find_window(x, DefaultRootWindow(x), title_prefix);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::ifstream(folder + "windows.txt").good() ? win : 0;
}

// Waits until `done()` holds, looking every 100 ms, for at most `seconds`; whether it held. Under
// load a window may take many seconds for what takes it one: deadlines are generous, and the wait
// ends as soon as the condition holds.
template <typename Done>
bool wait_for(Done done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Whether the window `w` is on the screen (mapped and viewable).
inline bool window_shown(Display* x, Window w) {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
}

// Asks the window to close as its close box would.
inline void close_window(Display* x, Window win) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, win, False, NoEventMask, &ev);
    XFlush(x);
}

// A folder of its own below /tmp, named from `prefix`, with a copy of the workstation at `trevasc`
// and the PointConfig.ini beside it, so that what the program writes beside itself lands there;
// empty when no folder could be made.
inline std::string workstation_folder(const std::string& trevasc, const std::string& prefix) {
    namespace fs = std::filesystem;
    std::string name = "/tmp/" + prefix + "_XXXXXX";
    if (!::mkdtemp(name.data())) return {};
    const std::string folder = name + "/";
    fs::copy_file(trevasc, folder + "trevasc");
    fs::permissions(folder + "trevasc", fs::perms::owner_all);
    fs::copy_file(fs::path(trevasc).parent_path() / "PointConfig.ini", folder + "PointConfig.ini");
    return folder;
}

// The settings that point the workstation in `folder` at the camera on loopback `port`, with the
// emulator's login.
inline void write_camera_settings(const std::string& folder, int port) {
    std::ofstream(folder + "Config.ini", std::ios::binary) << "127.0.0.1\r\n"
                                                           << port << "\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n";
}

// The workstation shown on a private X server: what the real-window tests start from. A test
// names its parts as `auto& [server, x, app, win, wx, wy] = screen;`.
struct workstation_screen {
    x_server server;
    Display* x = nullptr;
    child_process app;
    Window win = 0;
    int wx = 0, wy = 0;  // the main window's top left corner on the screen

    // Starts the X server and the copy of the program in `folder`; empty, or what did not start.
    std::string start(const std::string& xvfb, const std::string& folder) {
        if (!server.start(xvfb)) return "the X server did not start";
        x = open_display(server);
        if (!x) return "no connection to the X server";
        win = start_workstation(app, x, server.display, folder);
        if (!win) return "the main window did not show\n" + app.read_output();
        Window child;
        XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
        return {};
    }

    // Presses Enter (the default button: Login) and waits up to 30 s for Login to have become
    // "Log out" with `ready(dump)` true; the last dump read.
    template <typename Ready>
    window_dump log_in(const std::string& folder, Ready ready) {
        press_key(x, win, XK_Return);
        window_dump shown;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            shown = read_dump(folder + "windows.txt");
            if (shown.controls[1013].text == "Log out" && ready(shown)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return shown;
    }
};

}  // namespace x_desktop
