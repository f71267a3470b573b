// The keyboard in the real main window: Tab from Login goes from one visible control to the next.
// Every stop is a control the window shows and that can be used, so the technician always sees
// where the keyboard is; none is a picture frame, an empty tab page or the window's background.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "x_desktop.h"
#include "x_keyboard.h"

namespace fs = std::filesystem;
using namespace x_desktop;

namespace {

constexpr int kLogin = 1013;

// The dump as the program writes it next but one (it replaces the file every half second): the
// first new one may have begun before what the test just did reached the window.
window_dump next_dump(const std::string& path) {
    auto stamp = [&] {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::string();
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    };
    for (int rewrite = 0; rewrite < 2; ++rewrite) {
        const std::string before = stamp();
        wait_for([&] { return stamp() != before; }, 30);
    }
    return read_dump(path);
}

const dumped* control_at(const window_dump& d, const std::string& owner, int id) {
    for (const auto& c : d.all)
        if (c.owner == owner && c.id == id) return &c;
    return nullptr;
}

}  // namespace

TEST(trevasc_program, tab_from_login_stops_only_on_visible_controls) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string folder = workstation_folder(TREVASC_PATH, "qvs_focus");
    ASSERT_FALSE(folder.empty());

    workstation_screen screen;
    ASSERT_EQ(screen.start(xvfb, folder), "");
    auto& [server, x, app, win, wx, wy] = screen;

    // The keyboard to Login: Tab until it is there.
    window_dump d = next_dump(folder + "windows.txt");
    for (int press = 0; press < 40 && !(d.focus_owner == "control" && d.focus_id == kLogin); ++press) {
        press_key(x, win, XK_Tab);
        d = next_dump(folder + "windows.txt");
    }
    ASSERT_EQ(d.focus_id, kLogin) << "Tab never reached Login";
    // A whole round from Login back to it: each stop visible and usable.
    int stops = 0;
    do {
        press_key(x, win, XK_Tab);
        d = next_dump(folder + "windows.txt");
        ++stops;
        const dumped* at = d.focus_owner == "?" ? nullptr : control_at(d, d.focus_owner, d.focus_id);
        if (!at)
            ADD_FAILURE() << "stop " << stops << " is no control: " << d.focus_owner << " " << d.focus_id << " "
                          << d.focus_class;
        else
            // A picture frame draws no focus: the keyboard would seem lost there.
            EXPECT_TRUE(at->shown && at->enabled && at->w > 0 && at->h > 0 && at->kind != "frame")
                << "stop " << stops << ": " << at->owner << " " << at->id << " (" << at->kind << ") shows no focus";
    } while (!(d.focus_owner == "control" && d.focus_id == kLogin) && stops < 40);
    EXPECT_LT(stops, 40) << "Tab never came back to Login";

    close_window(x, win);
    EXPECT_EQ(app.wait(60000), 0) << app.read_output();
    XCloseDisplay(x);
    if (!HasFailure()) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}
