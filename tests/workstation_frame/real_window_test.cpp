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

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

std::string find_program(const std::string& name) {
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

    bool start(const std::string& xvfb) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        bool ok = proc.start({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten",
                              "tcp"},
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

Window find_window(Display* x, Window w, const std::string& prefix) {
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

// What the program's window dump says about one control: kind, shown, enabled, place, text.
struct dumped {
    std::string kind;
    bool shown = false, enabled = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::string text;
};

}  // namespace

TEST(trevasc_program, shows_its_main_window_on_a_desktop) {
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    std::string name = (fs::temp_directory_path() / "qvs_window_XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const std::string folder = name + "/";
    // A copy of the program, so the settings file it writes beside itself lands here.
    fs::copy_file(TREVASC_PATH, folder + "trevasc");
    fs::permissions(folder + "trevasc", fs::perms::owner_all);

    x_server server;
    ASSERT_TRUE(server.start(xvfb)) << "the X server did not start";
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);

    child_process app;
    ASSERT_TRUE(app.start({folder + "trevasc"},
                          {{"DISPLAY", server.display},
                           {"WAYLAND_DISPLAY", ""},
                           {"QVS_UI_DUMP", folder + "windows.txt"},
                           {"XDG_CONFIG_HOME", folder + "config"},
                           {"NO_AT_BRIDGE", "1"}},
                          folder, true));

    const std::string title_prefix = "QVSP-Factory Calibration, User Calibration, R&D Debug build ";
    Window win = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        win = find_window(x, DefaultRootWindow(x), title_prefix);
        if (win && fs::exists(folder + "windows.txt") && fs::file_size(folder + "windows.txt") > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(win, 0u) << "no window titled " << title_prefix;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it finish drawing

    // The settings file was created before the window showed.
    std::ifstream ini(folder + "Config.ini", std::ios::binary);
    std::stringstream ini_text;
    ini_text << ini.rdbuf();
    EXPECT_NE(ini_text.str().find("\r\n8000\r\nadmin\r\n\r\n1\r\n4\r\n1\r\n"), std::string::npos) << ini_text.str();

    // The real window's title and controls.
    std::ifstream dump(folder + "windows.txt");
    std::map<int, dumped> controls;
    std::string line, title;
    while (std::getline(dump, line)) {
        std::stringstream ls(line);
        std::string owner;
        std::getline(ls, owner, '\t');
        if (owner == "title") {
            std::getline(ls, title);
            continue;
        }
        if (owner != "control") continue;
        std::string id, shown, enabled, place;
        dumped d;
        std::getline(ls, id, '\t');
        std::getline(ls, d.kind, '\t');
        std::getline(ls, shown, '\t');
        std::getline(ls, enabled, '\t');
        std::getline(ls, place, '\t');
        std::getline(ls, d.text);
        d.shown = shown == "1";
        d.enabled = enabled == "1";
        std::sscanf(place.c_str(), "%d,%d,%d,%d", &d.x, &d.y, &d.w, &d.h);
        if (id != "-1") controls[std::stoi(id)] = d;
    }
    EXPECT_EQ(title.rfind(title_prefix, 0), 0u) << title;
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
    // Dialog units became pixels: the four preview windows sit side by side, equally wide.
    EXPECT_EQ(controls[1004].w, controls[1003].w);
    EXPECT_EQ(controls[1004].x + controls[1004].w, controls[1003].x);

    // A screenshot of the desktop shows the window, not an empty screen.
    const std::string shot = folder + "screen.png";
    const std::string command = import + " -display " + server.display + " -window root " + shot;
    ASSERT_EQ(std::system(command.c_str()), 0);
    cv::Mat picture = cv::imread(shot, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(picture.empty());
    XWindowAttributes attr{};
    ASSERT_TRUE(XGetWindowAttributes(x, win, &attr));
    Window child;
    int wx = 0, wy = 0;
    XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
    cv::Rect area = cv::Rect(wx, wy, attr.width, attr.height) & cv::Rect(0, 0, picture.cols, picture.rows);
    ASSERT_GT(area.area(), 100 * 100);
    cv::Scalar mean, stddev;
    cv::meanStdDev(picture(area), mean, stddev);
    EXPECT_GT(stddev[0], 20.0) << "the window area is blank";
    cv::meanStdDev(picture, mean, stddev);
    EXPECT_GT(stddev[0], 20.0);

    // The close box ends the program cleanly.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, win, False, NoEventMask, &ev);
    XFlush(x);
    int code = app.wait(20000);
    std::string out = app.read_output();
    EXPECT_EQ(code, 0) << out;
    XCloseDisplay(x);

    std::error_code ec;
    fs::remove_all(folder, ec);
}
