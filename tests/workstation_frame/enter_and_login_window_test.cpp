// Both windows under a private X server, as a technician uses the keyboard and a quick mouse:
// Enter in a field never presses Log out (in the main window it saves the distance typed into its
// field; logged out it logs in, in both windows), and a second click on Login while the login
// still runs is ignored, so a double click logs in and stays logged in.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "camera_emulator.h"
#include "x_desktop.h"
#include "x_keyboard.h"

namespace fs = std::filesystem;
using namespace x_desktop;

namespace {

using clock_type = std::chrono::steady_clock;

// Control ids as the window dump reports them: the Login/Log out button, looked up in
// window_dump::controls by login_caption and click, and the distance field that the main-window
// test clicks and expects to hold the focus.
constexpr int kLogin = 1013, kDistance = 1125;

// A relay in front of the emulator that holds the first request of every connection for a while
// once armed: a device slow to answer, so a login blocks the window long enough for a second click.
class slow_relay {
public:
    // Binds to a loopback port left at 0 by the zeroed address, so the kernel picks a free one,
    // then reads it back with getsockname; if any step fails, port_ stays 0, which each test
    // catches with ASSERT_GT before using the relay.
    explicit slow_relay(int target) : target_(target) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
        // The accept thread starts only in the body, after every member, including stop_, hold_ms_
        // and pipes_, has been constructed.
        accepter_ = std::thread([this] { accept_loop(); });
    }
    // Sets stop_ first so both loops end, then shuts the listening socket down to wake the
    // blocking accept4. The accepter is joined before the pipes because it is the only thread that
    // adds to pipes_. Relay threads see stop_ within their 200 ms poll timeout.
    ~slow_relay() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accepter_.join();
        for (auto& t : pipes_) t.join();
    }
    int port() const { return port_; }
    void hold_ms(int ms) { hold_ms_ = ms; }

private:
    // Each accepted client gets its own fresh connection to the target. If that connect fails,
    // both sockets are closed, so the client sees its connection drop rather than hang.
    void accept_loop() {
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(target_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // Each connection is served by its own thread, which owns and finally closes both
            // sockets.
            pipes_.emplace_back([this, client, server] { relay(client, server); });
        }
    }
    // Copies bytes both ways, waking at least every 200 ms to check stop_. Only the first chunk
    // read from the client is delayed, by hold_ms_ as read at that moment, so arming the relay
    // after the connection opens still slows a request not yet sent. With 1500, a login's first
    // request reaches the emulator 1.5 s late; all later traffic passes at once.
    void relay(int client, int server) {
        bool first = true;
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 200) <= 0) continue;
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                // A hang-up or error is also passed to recv, which then returns 0 or -1 and ends
                // this connection.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                if (i == 0 && first) {
                    first = false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_.load()));
                }
                // A short send counts as a closed peer; MSG_NOSIGNAL turns a write to a closed
                // socket into an error return instead of SIGPIPE.
                if (::send(i == 0 ? server : client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    closed = true;
            }
            if (closed) break;
        }
        ::close(client);
        ::close(server);
    }

    int target_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> hold_ms_{0};
    std::thread accepter_;
    std::vector<std::thread> pipes_;  // accepter thread only, joined after it
};

// Moves the pointer to absolute root coordinates on the current screen (-1), then presses and
// releases button 1. XFlush sends the events now, since nothing else in the test flushes this
// display.
void mouse_click(Display* x, int screen_x, int screen_y) {
    XTestFakeMotionEvent(x, -1, screen_x, screen_y, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
}

// The keysym is mapped through the server's current keyboard mapping. The 60 ms pause lets the
// program handle each key before the next one arrives.
void type_key(Display* x, KeySym key) {
    const KeyCode code = XKeysymToKeycode(x, key);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XFlush(x);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// One private X server, one program instance and one temporary folder. prepare must succeed before
// wait_for, click or finish is used. shown holds the last dump read, and click takes positions
// from it.
struct desktop {
    std::string folder;
    x_server server;
    Display* x = nullptr;
    child_process app;
    Window win = 0;
    int wx = 0, wy = 0;
    window_dump shown;

    // Writes Config.ini with the given port, which is the relay's or the silent socket's, so the
    // program connects there rather than to the emulator directly. The correction window gets two
    // more lines and is started with --correction and a dump path.
    bool prepare(const std::string& xvfb, int port, bool correction) {
        char name[] = "/tmp/qvs_enter_login_XXXXXX";
        if (!::mkdtemp(name)) return false;
        folder = std::string(name) + "/";
        fs::copy_file(TREVASC_PATH, folder + "trevasc");
        fs::permissions(folder + "trevasc", fs::perms::owner_all);
        fs::copy_file(fs::path(TREVASC_PATH).parent_path() / "PointConfig.ini", folder + "PointConfig.ini");
        std::ofstream(folder + "Config.ini", std::ios::binary) << "127.0.0.1\r\n"
                                                               << port << "\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n"
                                                               << (correction ? "10\r\n0-基线版本\r\n" : "");
        if (!server.start(xvfb)) return false;
        x = open_display(server);
        if (!x) return false;
        if (!correction) {
            win = start_workstation(app, x, server.display, folder);
        } else {
            if (!app.start({folder + "trevasc", "--correction"},
                           {{"DISPLAY", server.display},
                            {"WAYLAND_DISPLAY", ""},
                            {"LANG", "C.UTF-8"},
                            {"QVS_UI_DUMP", folder + "windows.txt"},
                            {"XDG_CONFIG_HOME", folder + "config"},
                            {"NO_AT_BRIDGE", "1"}},
                           folder, true))
                return false;
            const auto until = clock_type::now() + std::chrono::seconds(30);
            // Keeps searching by title and rereading the dump until both the window and the Login
            // button in the dump exist, or 30 s pass.
            while (clock_type::now() < until && !(win && read_dump(folder + "windows.txt").controls.count(kLogin))) {
                win = find_window(x, DefaultRootWindow(x), "QVSP-Factory Calibration, User Calibration, R&D Debug V2");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!win || !x_desktop::wait_for([&] { return window_shown(x, win); }, 30)) return false;
        Window child;
        // The window's top-left corner in root coordinates. Dumped control positions are relative
        // to the window, so click adds this offset.
        XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
        shown = read_dump(folder + "windows.txt");
        return true;
    }

    // Waits until the dump says `done`, up to the time; true when it did.
    bool wait_for(const std::function<bool()>& done, int seconds) {
        // Rereads the dump into shown before each check, so done() can test d.shown directly.
        const auto until = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < until) {
            shown = read_dump(folder + "windows.txt");
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // Aims at the centre of the control as last dumped. For example, a control at 10,20 of size
    // 80x24 in a window at 100,50 is clicked at 150,82.
    void click(int id) {
        const dumped c = shown.controls[id];
        mouse_click(x, wx + c.x + c.w / 2, wy + c.y + c.h / 2);
    }

    // Returns an empty string when the dump has no Login button, so comparisons simply fail until
    // it appears.
    std::string login_caption() const {
        auto it = shown.controls.find(kLogin);
        return it == shown.controls.end() ? std::string() : it->second.text;
    }

    // Returns the program's exit code after closing its window and waiting up to 60 s. The folder
    // is removed whatever the outcome.
    int finish() {
        close_window(x, win);
        const int code = app.wait(60000);
        if (x) XCloseDisplay(x);
        std::error_code ec;
        fs::remove_all(folder, ec);
        return code;
    }
};

}  // namespace

TEST(trevasc_program, main_window_enter_never_logs_out_and_a_double_click_on_login_stays_logged_in) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    qvs::emulator::camera_emulator emu;
    ASSERT_TRUE(emu.start());
    slow_relay relay(emu.port());
    ASSERT_GT(relay.port(), 0);
    desktop d;
    ASSERT_TRUE(d.prepare(xvfb, relay.port(), false)) << "the main window did not show";

    // A double click on Login while the device is slow to answer: logged in, and it stays so.
    relay.hold_ms(1500);
    d.click(kLogin);
    // The 250 ms gap puts the second click well inside the 1.5 s hold, while the first login still
    // blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    d.click(kLogin);
    ASSERT_TRUE(d.wait_for([&] { return d.login_caption() == "Log out" && d.shown.controls[1112].shown; }, 60));
    // Disarmed, then 2.5 s of waiting, longer than the hold, so a queued second click would have
    // had time to log out and show it.
    relay.hold_ms(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    d.shown = read_dump(d.folder + "windows.txt");
    EXPECT_EQ(d.login_caption(), "Log out") << "the second click logged out again";
    // One session means only one login reached the emulator.
    EXPECT_EQ(emu.session_count(), 1);

    // 9 typed into the distance field, then Enter: the distance is saved and the login stays.
    emu.clear_calls();
    d.click(kDistance);
    EXPECT_TRUE(d.wait_for([&] { return d.shown.focus_id == kDistance; }, 30)) << "the distance field took no focus";
    // End and six Backspaces clear up to six characters of the field's earlier text before 9 is
    // typed.
    type_key(d.x, XK_End);
    for (int i = 0; i < 6; ++i) type_key(d.x, XK_BackSpace);
    type_key(d.x, XK_9);
    type_key(d.x, XK_Return);
    std::size_t distance_puts = 0;
    const auto until = clock_type::now() + std::chrono::seconds(60);
    // Rescans the whole call log each time, adding each bool match as 0 or 1, and stops at the
    // first match. The EXPECT then checks that there was exactly one PUT.
    while (clock_type::now() < until && distance_puts == 0) {
        for (const auto& c : emu.calls())
            distance_puts += c.call == "passthrough" && c.detail.rfind("PUT ", 0) == 0 &&
                             c.detail.find("/calibration/distance") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(distance_puts, 1u) << "Enter did not save the distance";
    // Its box says so; answered, the window is still logged in.
    Window box = 0;
    // Up to 600 tries of 100 ms, about 60 s. Any viewable top-level window other than the main
    // one, larger than 50x30, counts as the box; the last match in a scan wins.
    for (int i = 0; i < 600 && !box; ++i) {
        Window root_return, parent_return, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d.x, DefaultRootWindow(d.x), &root_return, &parent_return, &children, &count)) {
            for (unsigned k = 0; k < count; ++k) {
                XWindowAttributes a{};
                if (children[k] != d.win && XGetWindowAttributes(d.x, children[k], &a) && a.map_state == IsViewable &&
                    a.width > 50 && a.height > 30)
                    box = children[k];
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(box, 0u) << "no box for the saved distance";
    press_key(d.x, box, XK_Return);
    EXPECT_TRUE(x_desktop::wait_for([&] { return !window_shown(d.x, box); }, 60)) << "the box stayed";
    d.shown = read_dump(d.folder + "windows.txt");
    EXPECT_EQ(d.login_caption(), "Log out") << "Enter in the distance field logged out";
    EXPECT_EQ(emu.session_count(), 1);
    EXPECT_EQ(d.finish(), 0);
}

TEST(trevasc_program, correction_window_enter_logs_in_never_out_and_a_double_click_stays_logged_in) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    qvs::emulator::camera_emulator emu;
    emu.preset_device_kind(3);
    ASSERT_TRUE(emu.start());
    slow_relay relay(emu.port());
    ASSERT_GT(relay.port(), 0);
    desktop d;
    ASSERT_TRUE(d.prepare(xvfb, relay.port(), true)) << "the correction window did not show";
    ASSERT_EQ(d.login_caption(), "Login");

    // Logged out, Enter logs in (not the hidden Refresh); logged in, it does nothing.
    press_key(d.x, d.win, XK_Return);
    ASSERT_TRUE(d.wait_for([&] { return d.login_caption() == "Log out"; }, 30)) << "Enter did not log in";
    // A second Enter while logged in. There is no change to wait for, so the test pauses 1.5 s and
    // reads the dump once.
    press_key(d.x, d.win, XK_Return);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    d.shown = read_dump(d.folder + "windows.txt");
    EXPECT_EQ(d.login_caption(), "Log out") << "Enter logged out";
    EXPECT_EQ(emu.session_count(), 1);

    // Logged out by its button, then a double click while the device is slow: logged in, and stays.
    d.click(kLogin);
    ASSERT_TRUE(d.wait_for([&] { return d.login_caption() == "Login"; }, 30));
    // Armed only after the logout, so the logout itself is not slowed.
    relay.hold_ms(1500);
    d.click(kLogin);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    d.click(kLogin);
    ASSERT_TRUE(d.wait_for([&] { return d.login_caption() == "Log out"; }, 60));
    relay.hold_ms(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    d.shown = read_dump(d.folder + "windows.txt");
    EXPECT_EQ(d.login_caption(), "Log out") << "the second click logged out again";
    EXPECT_EQ(emu.session_count(), 1);
    EXPECT_EQ(d.finish(), 0);
}

// The close box pressed while a login to a device that never answers blocks the window: the login
// gives up with its box, and once that is answered the window closes, as asked.
TEST(trevasc_program, a_close_during_a_blocked_login_is_honoured_when_it_ends) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    // Takes the connection and never says a word.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 again lets the kernel choose a port. Once listening, the kernel completes incoming
    // connections into the backlog without any accept, so the program connects but never gets an
    // answer.
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), n), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n), 0);
    // Each window gets its own desktop against the same silent socket.
    for (const bool correction : {false, true}) {
        SCOPED_TRACE(correction ? "correction window" : "main window");
        desktop d;
        ASSERT_TRUE(d.prepare(xvfb, ntohs(a.sin_port), correction)) << "the window did not show";
        press_key(d.x, d.win, XK_Return);  // logged out: Enter logs in, and the window blocks
        // The pause lets the login get under way, and block the window, before the close arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        close_window(d.x, d.win);
        // The login's box, once it gives up.
        Window box = 0;
        const auto until = clock_type::now() + std::chrono::seconds(60);
        while (clock_type::now() < until && !box) {
            Window root_return, parent_return, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(d.x, DefaultRootWindow(d.x), &root_return, &parent_return, &children, &count)) {
                for (unsigned k = 0; k < count; ++k) {
                    XWindowAttributes attributes{};
                    if (children[k] != d.win && XGetWindowAttributes(d.x, children[k], &attributes) &&
                        attributes.map_state == IsViewable && attributes.width > 50 && attributes.height > 30)
                        box = children[k];
                }
                if (children) XFree(children);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(box, 0u) << "no box when the login gave up";
        press_key(d.x, box, XK_Return);
        // An exit code of 0 within 60 s shows the close was carried out once the box was answered.
        const int code = d.app.wait(60000);
        EXPECT_EQ(code, 0) << "the window stayed although it was closed during the login";
        // Cleans up by hand instead of calling finish, since the program has already exited.
        // Clearing d.x leaves no handle to close a second time.
        XCloseDisplay(d.x);
        d.x = nullptr;
        std::error_code ec;
        fs::remove_all(d.folder, ec);
    }
    ::close(silent);
}
