// No caption of either real window is cut, at the template's font and one point larger: the window
// dump measures every caption with the toolkit's text extent in the font it is shown in, before
// and after a login to the emulated camera, together with the texts the program puts into its
// labels and buttons later (the correction run's progress and errors, Log out, Stop live view).
// On a laptop's 1366 x 768 screen both windows lie on the screen whole and every control is in
// reach: inside the window's scrolled area, which shows what the screen holds and scrolls the rest.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "camera_emulator.h"
#include "correction_template.h"
#include "orvenlink/orvenlink.h"
#include "resource_ids.h"
#include "ui_string_table.h"
#include "x_desktop.h"
#include "x_keyboard.h"

namespace fs = std::filesystem;
using namespace x_desktop;

namespace {

struct caption_case {
    const char* name;
    bool correction;  // the correction window, otherwise the main window
    int font_step;    // points added to the templates' font
    const char* lang;
    int screen_w = 1600, screen_h = 1000;
    bool chinese_interface = false;  // --chinese: the Chinese interface, with discovery's Refresh
};

const caption_case kCases[] = {
    {"main_window", false, 0, "C.UTF-8"},
    {"main_window_one_point_larger", false, 1, "C.UTF-8"},
    {"correction_window", true, 0, "C.UTF-8"},
    {"correction_window_one_point_larger", true, 1, "C.UTF-8"},
    {"chinese_correction_window", true, 0, "zh_CN.UTF-8"},
    {"chinese_correction_window_one_point_larger", true, 1, "zh_CN.UTF-8"},
    {"chinese_interface_correction_window", true, 0, "zh_CN.UTF-8", 1600, 1000, true},
    {"main_window_on_a_laptop", false, 0, "C.UTF-8", 1366, 768},
    {"main_window_one_point_larger_on_a_laptop", false, 1, "C.UTF-8", 1366, 768},
    {"correction_window_on_a_laptop", true, 0, "C.UTF-8", 1366, 768},
    {"correction_window_one_point_larger_on_a_laptop", true, 1, "C.UTF-8", 1366, 768},
};

std::string text_of(int language, int id) { return UiStringTable[language][id].text; }

std::string with_value(std::string format, const std::string& value) {
    const std::size_t at = format.find("%s");
    if (at != std::string::npos) format.replace(at, 2, value);
    return format;
}

// The texts each window puts into its labels and buttons after it opened, in the window's language.
// `folder` is the program's own: the correction run names its pictures in it.
std::vector<std::pair<int, std::string>> later_texts(const caption_case& c, const std::string& folder) {
    if (!c.correction)
        return {{res::idc_login, text_of(1, 1)},
                {res::idc_login, text_of(1, 53)},
                {res::idc_live_view, text_of(1, 2)},
                {res::idc_live_view, text_of(1, 58)}};
    const int lang = std::string(c.lang).rfind("zh", 0) == 0 ? 0 : 1;
    // The camera library's longest message, as a run meets it when the camera restarts under it.
    ORV_Logout_V30(-12345);
    const std::string code = std::to_string(ORV_GetLastError());
    std::string refused = with_value(text_of(lang, 293), text_of(lang, 298));
    refused.replace(refused.find("%u"), 2, code);
    std::vector<std::pair<int, std::string>> texts = {
        {cor::idc_login, text_of(lang, 1)},
        {cor::idc_login, text_of(lang, 53)},
        {cor::idc_live_view, text_of(lang, 2)},
        {cor::idc_live_view, text_of(lang, 58)},
        {cor::idc_color_switch, text_of(lang, 124)},
        {cor::idc_color_switch, text_of(lang, 139)},
        {cor::idc_progress_count, "500/500"},
        {1091, text_of(lang, 117)},
        {1091, text_of(lang, 118)},
        // An area the technician drew, at the far corner of the camera's frame.
        {1098, "Area4:4095,1799,4095,1799"},
    };
    // The run's progress line: its steps, the stitching program's and the upload's states, the
    // camera's failures with its message, and the picture saved in the program's folder; the
    // stitching program's states of the step-by-step run as well.
    for (int id : {148, 143, 150, 160, 149, 157, 332, 333, 334, 335, 337, 338,
                   339, 435, 436, 437, 438, 439, 440, 441, 442, 443, 444, 445})
        texts.emplace_back(cor::idc_progress_label, text_of(lang, id));
    std::string uploading = text_of(lang, 336);
    uploading.replace(uploading.find("%d"), 2, "100");
    const std::vector<std::string> progress = {
        uploading,
        // The camera's failures in the window's words: what failed, then why (the camera restarted
        // under the run, whose reason the window gives in its language, the longest it knows).
        text_of(lang, 158) + (lang == 0 ? "" : " ") + refused,
        text_of(lang, 300) + "\n" + refused,
        text_of(lang, 142) + "\n" + refused,
        text_of(lang, 298) + ".",
        text_of(lang, 297),
        [lang] {
            std::string size = text_of(lang, 423);
            return size.replace(size.find("%u"), 2, "4294967295");
        }(),
        with_value(text_of(lang, 132), folder + "file/original1.jpg"),
    };
    for (const std::string& t : progress) texts.emplace_back(cor::idc_progress_label, t);
    return texts;
}

void PrintTo(const caption_case& c, std::ostream* out) { *out << c.name; }

// The program's window: the largest one shown on the screen (its title may be Chinese, which the
// X server's plain window name does not carry).
Window largest_window(Display* x) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned count = 0;
    long largest = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
                static_cast<long>(a.width) * a.height > largest) {
                largest = static_cast<long>(a.width) * a.height;
                found = children[i];
            }
        }
        if (children) XFree(children);
    }
    return found;
}

// What a technician cannot reach on the screen, one line each: the window beyond the screen's
// edges, a control outside the window's scrolled area (the scroll bars bring the whole area into
// view, nothing beyond it).
// The window's own controls that lie over one another as shown: two controls that share pixels
// (group boxes, tab controls and a picture area wholly holding another aside: they hold others), and
// a control over the caption of a group box (the caption's width on its top line).
std::vector<std::string> overlaps(const window_dump& d) {
    std::vector<const dumped*> shown;
    for (const dumped& c : d.all)
        if (c.owner == "control" && c.shown && c.w > 0 && c.h > 0) shown.push_back(&c);
    auto meet = [](int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; };
    auto name = [](const dumped& c) { return std::to_string(c.id) + " \"" + c.text + "\""; };
    std::vector<std::string> out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const dumped& a = *shown[i];
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const dumped& b = *shown[j];
            if (a.kind == "group" || b.kind == "group" || a.kind == "tab" || b.kind == "tab") continue;
            auto holds = [](const dumped& o, const dumped& i) {
                return o.kind == "frame" && o.x <= i.x && o.y <= i.y && i.x + i.w <= o.x + o.w &&
                       i.y + i.h <= o.y + o.h;
            };
            if (holds(a, b) || holds(b, a)) continue;
            if (meet(a.x, a.x + a.w, b.x, b.x + b.w) && meet(a.y, a.y + a.h, b.y, b.y + b.h))
                out.push_back(name(a) + " lies over " + name(b));
        }
        if (a.kind != "group" || a.text.empty()) continue;
        // The caption's line: its text's width from a little inside the box's left edge.
        const int caption_right = a.x + 8 + (a.needed > 0 ? a.needed : a.w), caption_bottom = a.y + 12;
        for (const dumped* b : shown)
            if (b != &a && b->kind != "group" && meet(a.x, std::min(caption_right, a.x + a.w), b->x, b->x + b->w) &&
                meet(a.y, caption_bottom, b->y, b->y + b->h))
                out.push_back(name(*b) + " lies over the caption of " + name(a));
    }
    return out;
}

std::vector<std::string> out_of_reach(const window_dump& d, Display* x, Window win, const caption_case& c) {
    std::vector<std::string> out;
    XWindowAttributes a{};
    Window child;
    int wx = 0, wy = 0;
    if (!XGetWindowAttributes(x, win, &a) ||
        !XTranslateCoordinates(x, win, DefaultRootWindow(x), 0, 0, &wx, &wy, &child))
        return {"the window's place is unknown"};
    if (wx < 0 || wy < 0 || wx + a.width > c.screen_w || wy + a.height > c.screen_h)
        out.push_back("the window " + std::to_string(a.width) + "x" + std::to_string(a.height) + " at " +
                      std::to_string(wx) + "," + std::to_string(wy) + " leaves the screen");
    if (d.area_w == 0 || d.area_h == 0) {
        out.push_back("the window has no scrolled area");
        return out;
    }
    std::map<std::string, std::pair<int, int>> pages;  // owner name -> the page's place in the area
    for (const auto& p : d.all)
        if (p.kind == "page") pages["page" + std::to_string(p.id)] = {p.x, p.y};
    for (const auto& ctl : d.all) {
        const bool on_a_page = ctl.owner.rfind("page", 0) == 0 && ctl.owner != "page";
        if (ctl.kind == "page" || !(ctl.shown || (on_a_page && ctl.own_shown))) continue;
        int left = ctl.x + d.scroll_x, top = ctl.y + d.scroll_y;
        if (on_a_page) {
            left += pages[ctl.owner].first;
            top += pages[ctl.owner].second;
        }
        if (left < 0 || top < 0 || left + ctl.w > d.area_w || top + ctl.h > d.area_h)
            out.push_back(ctl.owner + " " + std::to_string(ctl.id) + " (" + ctl.kind + ") \"" + ctl.text + "\" at " +
                          std::to_string(left) + "," + std::to_string(top) + " size " + std::to_string(ctl.w) + "x" +
                          std::to_string(ctl.h) + " outside the area " + std::to_string(d.area_w) + "x" +
                          std::to_string(d.area_h));
    }
    // A window never shrinks below what it shows now: it asks the desktop for a minimum size.
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(x, win, &hints, &supplied) || !(hints.flags & PMinSize) || hints.min_width <= 0 ||
        hints.min_height <= 0)
        out.push_back("the window has no minimum size");
    // The part shown fits the window, and what it does not show can be scrolled to.
    if (d.shown_w > a.width || d.shown_h > a.height) out.push_back("the shown part is larger than the window");
    return out;
}

// The dump as soon as `ready` holds for it, or the last one after 30 s.
window_dump wait_dump(const std::string& path, const std::function<bool(const window_dump&)>& ready) {
    window_dump d;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path)) {
            d = read_dump(path);
            if (ready(d)) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return d;
}

class captions : public ::testing::TestWithParam<caption_case> {};

}  // namespace

TEST_P(captions, fit_their_controls_before_and_after_a_login) {
    const caption_case& c = GetParam();
    const std::string xvfb = find_program("Xvfb");
    const std::string import = find_program("import");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (import.empty()) GTEST_SKIP() << "ImageMagick's import is not installed";

    qvs::emulator::camera_emulator emu;
    if (c.correction) emu.preset_device_kind(3);  // the big device's layout, with the run's progress
    ASSERT_TRUE(emu.start());

    char name[] = "/tmp/qvs_captions_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = std::string(name) + "/";
    fs::copy_file(TREVASC_PATH, folder + "trevasc");
    fs::permissions(folder + "trevasc", fs::perms::owner_all);
    fs::copy_file(fs::path(TREVASC_PATH).parent_path() / "PointConfig.ini", folder + "PointConfig.ini");
    {
        std::ofstream ini(folder + "Config.ini", std::ios::binary);
        ini << "127.0.0.1\r\n" << emu.port() << "\r\nadmin\r\nadmin12345\r\n1\r\n4\r\n1\r\n";
        if (c.correction) ini << "10\r\n0-基线版本\r\n";
        std::ofstream texts(folder + "texts.txt", std::ios::binary);
        for (const auto& [id, text] : later_texts(c, folder)) texts << "control\t" << id << '\t' << text << '\n';
    }

    x_server server;
    ASSERT_TRUE(server.start(xvfb, std::to_string(c.screen_w) + "x" + std::to_string(c.screen_h) + "x24"))
        << "the X server did not start";
    Display* x = open_display(server);
    ASSERT_NE(x, nullptr);
    child_process app;
    std::vector<std::string> argv{folder + "trevasc"};
    if (c.correction) argv.push_back("--correction");
    if (c.chinese_interface) argv.push_back("--chinese");
    ASSERT_TRUE(app.start(argv,
                          {{"DISPLAY", server.display},
                           {"WAYLAND_DISPLAY", ""},
                           {"LANG", c.lang},
                           {"QVS_UI_DUMP", folder + "windows.txt"},
                           {"QVS_UI_MEASURE", folder + "texts.txt"},
                           {"QVS_UI_FONT_STEP", std::to_string(c.font_step)},
                           {"XDG_CONFIG_HOME", folder + "config"},
                           {"NO_AT_BRIDGE", "1"}},
                          folder, true));
    const std::string dump = folder + "windows.txt";
    window_dump shown = wait_dump(dump, [](const window_dump& d) { return d.controls.count(res::idc_login) != 0; });
    ASSERT_EQ(shown.controls.count(res::idc_login), 1u) << "the window did not show";
    const Window win = largest_window(x);
    ASSERT_NE(win, 0u);
    EXPECT_EQ(shown.measured.size(), later_texts(c, folder).size()) << "every text measured";
    for (const auto& cut : cut_captions(shown)) ADD_FAILURE() << "before the login: " << cut;
    for (const auto& away : out_of_reach(shown, x, win, c)) ADD_FAILURE() << "before the login: " << away;
    for (const auto& over : overlaps(shown)) ADD_FAILURE() << "before the login: " << over;

    // Logged in: the device's values and the big device's controls show.
    if (c.correction)
        click(x, win, shown.controls[res::idc_login]);
    else
        press_key(x, win, XK_Return);  // the default button
    const std::string log_out = text_of(c.correction && std::string(c.lang).rfind("zh", 0) == 0 ? 0 : 1, 53);
    shown = wait_dump(dump, [&](const window_dump& d) {
        auto login = d.controls.find(res::idc_login);
        return login != d.controls.end() && login->second.text == log_out;
    });
    ASSERT_EQ(shown.controls[res::idc_login].text, log_out);
    if (c.correction) {
        EXPECT_TRUE(shown.controls[cor::idc_progress_label].shown);
        EXPECT_TRUE(shown.controls[cor::idc_serial].shown);
        EXPECT_EQ(shown.controls[cor::idc_serial].text, qvs::emulator::device_identity{}.serial)
            << "the device's serial number";
    }
    for (const auto& cut : cut_captions(shown)) ADD_FAILURE() << "logged in: " << cut;
    for (const auto& away : out_of_reach(shown, x, win, c)) ADD_FAILURE() << "logged in: " << away;
    for (const auto& over : overlaps(shown)) ADD_FAILURE() << "logged in: " << over;

    // The screen as it was measured, kept with the dump when a caption was cut.
    const std::string shot = folder + "screen.png";
    EXPECT_EQ(std::system((import + " -display " + server.display + " -window root " + shot).c_str()), 0);
    close_window(x, win);
    EXPECT_EQ(app.wait(60000), 0) << app.read_output();
    XCloseDisplay(x);
    if (HasFailure()) {
        std::cout << "the window's dump and screen are kept in " << folder << std::endl;
    } else {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

INSTANTIATE_TEST_SUITE_P(trevasc_program, captions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<caption_case>& i) { return std::string(i.param.name); });
