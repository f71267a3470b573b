/*
 * Tests the main window's start-up and its controls: the build title, the logged-out state after
 * opening, the interface language, the command line, the login fields read from the settings file,
 * key handling, tab pages, data exchange and shutdown. Most tests open the window directly with
 * open(), which runs the same two calls as the modal start. Others go through do_modal or
 * theApp.InitInstance, where the callbacks given to ui.script run in order inside the dialog loop.
 * The fixture's settings file starts missing unless a test writes it.
 */
#include <atomic>
#include <chrono>
#include <cctype>
#include <thread>
#include <vector>

#include "discovery_session.h"
#include "frame_fixture.h"
#include "free_port.h"
#include "lokar.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "trevasc_app.h"

using namespace qvs::ui;

namespace {

using main_window = frame_fixture;

// Opens the window as the modal run does, without the loop.
void open(CQVSPDlg& dlg) {
    // mark_created comes before on_init_dialog, as in the modal run, so the controls exist when
    // initialisation fills them.
    dlg.mark_created();
    dlg.on_init_dialog();
}

}  // namespace

TEST(window_title, built_from_the_compiler_date_and_time) {
    // The compiler's date is reordered to year-month-day, and the month name becomes its number,
    // so "Mar 13 2019" gives "2019-03-13".
    EXPECT_EQ(BuildWindowTitle("T", "Mar 13 2019", "11:06:11"), "T build 2019-03-13 11:06:11");
    // A blank-padded day gets a leading zero: "Dec  4" becomes day 04.
    EXPECT_EQ(BuildWindowTitle("T", "Dec  4 2026", "09:00:00"), "T build 2026-12-04 09:00:00");
    // A month name outside the twelve yields 13.
    EXPECT_EQ(BuildWindowTitle("T", "Foo 13 2019", "11:06:11"), "T build 2019-13-13 11:06:11");
}

TEST_F(main_window, opens_in_its_logged_out_state) {
    CQVSPDlg dlg;
    // Constructing the window already sets g_pMainDlg and the guide flag, but g_hMainWnd is set
    // only once the window is opened.
    EXPECT_EQ(g_pMainDlg, &dlg);
    EXPECT_EQ(g_bGuideOverlayOff, 1);
    open(dlg);
    EXPECT_EQ(g_hMainWnd.load(), &dlg);

    const std::string title = dlg.window_text();
    const std::string prefix = "QVSP-Factory Calibration, User Calibration, R&D Debug build ";
    ASSERT_EQ(title.rfind(prefix, 0), 0u) << title;
    // The stamp is checked only for its shape, since the build time changes with every build: each
    // 'd' must be a digit and every other character must match literally.
    const std::string stamp = title.substr(prefix.size());  // "2026-12-14 15:22:36"
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    ASSERT_EQ(stamp.size(), shape.size()) << title;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd') {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << title;
        } else {
            EXPECT_EQ(stamp[i], shape[i]) << title;
        }
    }

    const std::pair<int, const char*> captions[] = {
        {1013, "Login"},
        {1002, "Live View"},
        {1059, "Device IP"},
        {1062, "Port No."},
        {1064, "User Name"},
        {1065, "Password"},
        {1067, "Live View Channel"},
        {1017, "Open IE"},
        {1149, "Video Output Mode"},
        {1150, "Best Stitching Distance (m)"},
        {1005, "Save"},
        {1151, "Work Mode"},
        {1008, "Refresh LOKAR"},
        {1153, "Serial NO."},
        {1063, "Version"},
        {1014, "抓图"},
        {1015, "清空全部抓图"},
        {1018, "抓全景图"},  // hidden: template captions stay
    };
    // Captions are checked by control id. The last entry is hidden, yet it keeps its template
    // caption.
    for (const auto& c : captions) EXPECT_EQ(dlg.item_text(c.first), c.second) << c.first;

    // Shown and usable: the login fields and Login; shown but disabled: the settings;
    // hidden: the tab control, discovery, web page and every capture control.
    for (int id : {1009, 1010, 1011, 1012, 1013}) {
        EXPECT_TRUE(dlg.is_item_visible(id) && dlg.is_item_enabled(id)) << id;
    }
    for (int id : {1002, 1071, 1125, 1005, 1072}) {
        EXPECT_TRUE(dlg.is_item_visible(id) && !dlg.is_item_enabled(id)) << id;
    }
    for (int id : {1112, 1008, 1017, 1114, 1115, 1118, 1069, 1070, 1116, 1014, 1015, 1018, 1087, 1067}) {
        EXPECT_FALSE(dlg.is_item_visible(id)) << id;
    }

    ASSERT_EQ(dlg.tab_count(1112), 2);
    EXPECT_EQ(dlg.tab_item_text(1112, 0), "User Calibration");
    EXPECT_EQ(dlg.tab_item_text(1112, 1), "R&D Debug");
    EXPECT_EQ(dlg.m_nPageCount, 2);
    EXPECT_EQ(dlg.m_pages[0], &dlg.m_pageUser);
    EXPECT_EQ(dlg.m_pages[1], &dlg.m_pageDebug);
    EXPECT_FALSE(dlg.m_pageFactory.has_window());
    EXPECT_FALSE(dlg.m_pageUser.is_window_visible()) << "pages are hidden with the tab control";

    // Pages sit in the tab control's rectangle, 20 pixels below its top.
    rect tab = dlg.item_rect(1112);
    // Each page has the tab control's left, right and bottom edges, and its top sits 20 pixels
    // lower, leaving room for the tabs.
    rect page = dlg.m_pageUser.window_rect();
    EXPECT_EQ(page.left, tab.left);
    EXPECT_EQ(page.top, tab.top + 20);
    EXPECT_EQ(page.right, tab.right);
    EXPECT_EQ(page.bottom, tab.bottom);

    // Guide scales from the preview windows' pixel sizes.
    rect w1 = dlg.item_rect(1004);
    EXPECT_EQ(dlg.m_rcWindow1, w1);
    EXPECT_EQ(dlg.m_rcPreviewArea, dlg.item_rect(1000));
    // A preview window 960 pixels wide gives a scale of 960 / 3840 = 0.25. Heights are divided by
    // 2160.
    EXPECT_FLOAT_EQ(g_fGuideScale[0], w1.width() / 3840.0f);
    EXPECT_FLOAT_EQ(g_fGuideScale[1], w1.height() / 2160.0f);
    EXPECT_FLOAT_EQ(g_fGuideScale[2], dlg.item_rect(1003).width() / 3840.0f);
    EXPECT_GT(g_fGuideScale[3], 0.0f);

    // Members shown in the controls, with the settings file's defaults.
    EXPECT_EQ(dlg.item_text(1009), DefaultDeviceAddress());
    // The login controls show the defaults: port 8000, user admin and an empty password. The
    // distance field shows 0.
    EXPECT_EQ(dlg.item_text(1010), "8000");
    EXPECT_EQ(dlg.item_text(1011), "admin");
    EXPECT_EQ(dlg.item_text(1012), "");
    EXPECT_EQ(dlg.item_text(1125), "0");

    ASSERT_EQ(dlg.combo_count(1071), 4);
    EXPECT_EQ(dlg.combo_item_text(1071, 0), "Panorama + ePTZ");
    EXPECT_EQ(dlg.combo_item_text(1071, 3), "Divided Panorama");
    // Both combos start with no selection (-1), and combo 1070 starts empty.
    EXPECT_EQ(dlg.combo_cur_sel(1071), -1);
    ASSERT_EQ(dlg.combo_count(1072), 2);
    EXPECT_EQ(dlg.combo_item_text(1072, 0), "Standard");
    EXPECT_EQ(dlg.combo_item_text(1072, 1), "Debug");
    EXPECT_EQ(dlg.combo_cur_sel(1072), -1);
    EXPECT_EQ(dlg.combo_count(1070), 0);

    ASSERT_EQ(dlg.list_column_count(1116), 6);
    // The English window names them in English too.
    const char* columns[] = {"Channel", "Picture No.", "Expected", "Captured", "Delete", "Clear"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dlg.list_column_at(1116, i).title, columns[i]);
        // The first four columns are 60 pixels wide and the Delete and Clear columns are 45.
        EXPECT_EQ(dlg.list_column_at(1116, i).width, i < 4 ? 60 : 45);
    }
    EXPECT_EQ(dlg.list_ext_style(1116), unsigned(lvx_full_row_select | lvx_grid_lines));

    // The settings file was missing: it now exists with the defaults.
    EXPECT_EQ(read_file(ConfigIniPath()), DefaultDeviceAddress() + "\r\n8000\r\nadmin\r\n\r\n1\r\n4\r\n1\r\n");
    // Opening wrote the seven default lines with CRLF ends, with the password line left empty.
    EXPECT_TRUE(ui.transcript().empty()) << "nothing to say at start-up";
}

TEST_F(main_window, chinese_interface_offers_the_factory_page_and_discovery) {
    // Language 0 gives the Chinese interface: a third tab with the factory page first, and visible
    // discovery and web-page buttons.
    g_nLanguage = 0;
    CQVSPDlg dlg;
    open(dlg);
    ASSERT_EQ(dlg.tab_count(1112), 3);
    EXPECT_EQ(dlg.tab_item_text(1112, 0), "工厂标定");
    EXPECT_EQ(dlg.m_pages[0], &dlg.m_pageFactory);
    EXPECT_TRUE(dlg.is_item_visible(1008));
    EXPECT_TRUE(dlg.is_item_visible(1017));
    EXPECT_EQ(dlg.item_text(1013), "登录");
}

// "--chinese" is how the Chinese interface is reached: read from the command line, it opens the
// main window in Chinese with discovery and the web page; the English interface stays the default
// whatever the system's language.
TEST(trevasc_command_line, chooses_the_window_and_its_interface) {
    // An unknown argument makes the read fail with a message naming it, and the options are
    // checked only when the read succeeds. A single dash is not accepted, so "-chinese" is
    // refused.
    struct {
        std::vector<const char*> args;
        bool ok, correction, chinese;
        const char* error;
    } cases[] = {
        {{}, true, false, false, ""},
        {{"--correction"}, true, true, false, ""},
        {{"--chinese"}, true, false, true, ""},
        {{"--chinese", "--correction"}, true, true, true, ""},
        {{"--correction", "-chinese"}, false, false, false, "unknown option -chinese"},
        {{"zh_CN"}, false, false, false, "unknown option zh_CN"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"trevasc"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The trace shows the first argument, or "none" for a bare command line.
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "none");
        TrevascOptions options;
        std::string error;
        EXPECT_EQ(ReadTrevascCommandLine(static_cast<int>(argv.size()), argv.data(), options, error), c.ok);
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            EXPECT_EQ(options.correction, c.correction);
            EXPECT_EQ(options.chinese, c.chinese);
        }
    }
}

TEST_F(main_window, the_chinese_interface_is_chosen_on_the_command_line_and_listens) {
    // A free loopback UDP port is written to the discovery file, so that listening can be checked
    // against it.
    const int port = free_loopback_port(SOCK_DGRAM);
    ASSERT_GT(port, 0);
    std::ofstream(DiscoveryIniPath()) << port << "\n";
    const char* lang = std::getenv("LANG");
    const std::string saved_lang = lang ? lang : "";
    // LANG is set to Chinese in both runs, so only the command-line flag can account for the
    // difference between them.
    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "--chinese" : "LANG=zh_CN.UTF-8 alone");
        ::setenv("LANG", "zh_CN.UTF-8", 1);
        theApp.m_bChineseInterface = chinese;
        bool visible = false, listening = false;
        int language = -1;
        // The script runs inside the modal loop. It records the language, clicks refresh when the
        // buttons show, checks that discovery listens on the chosen port, and closes the window.
        ui.script([&](dialog& d) {
            language = g_nLanguage;
            visible = d.is_item_visible(res::idc_refresh_discovery) && d.is_item_visible(res::idc_open_browser);
            if (visible) driver(d).click(res::idc_refresh_discovery);
            listening = theApp.m_discovery.IsStarted() && LOKAR_ListenPort() == port;
            driver(d).close();
        });
        theApp.InitInstance();
        theApp.ExitInstance();
        theApp.m_bChineseInterface = false;
        // g_nLanguage is 0 for the Chinese interface and 1 for English.
        EXPECT_EQ(language, chinese ? 0 : 1);
        EXPECT_EQ(visible, chinese);
        EXPECT_EQ(listening, chinese);
        EXPECT_FALSE(theApp.m_discovery.IsStarted()) << "the close ends discovery";
    }
    // LANG is restored, or removed if it was unset, so later tests see the environment as it was.
    if (lang)
        ::setenv("LANG", saved_lang.c_str(), 1);
    else
        ::unsetenv("LANG");
}

TEST_F(main_window, settings_file_fills_the_login_fields) {
    write_file(ConfigIniPath(), "10.1.2.3  \r\n8123\r\nuser1\r\npw1\r\n2\r\n3\r\n17\r\n");
    CQVSPDlg dlg;
    open(dlg);
    // Trailing blanks of the address are kept as part of the value.
    EXPECT_EQ(dlg.item_text(1009), "10.1.2.3  ");
    EXPECT_EQ(dlg.item_text(1010), "8123");
    EXPECT_EQ(dlg.item_text(1011), "user1");
    EXPECT_EQ(dlg.item_text(1012), "pw1");
    EXPECT_EQ(dlg.m_nStartChannel, 2);
    EXPECT_EQ(dlg.m_nChannelCount, 3);
    // The capture group lands in the hidden field 1118.
    EXPECT_EQ(dlg.item_text(1118), "17");
    // Saving rewrites the file, and the plain password read from it is not written back in the
    // clear.
    dlg.SaveConfigIni();
    EXPECT_EQ(read_file(ConfigIniPath()).find("pw1"), std::string::npos) << "protected on the next write";
}

TEST_F(main_window, enter_presses_login_escape_does_nothing_close_box_ends) {
    CQVSPDlg dlg;
    int login_presses = 0;
    // This handler counts presses of the Login button, so the test can see that Enter reaches it.
    dlg.on_command(1013, notify::clicked, [&] { ++login_presses; });
    bool ended_after_escape = true;
    // The scripts run in order: typing, Enter and Escape first, then a close. Escape leaves the
    // window open, so only the close box ends it, with id_cancel.
    ui.script([&](dialog& d) {
        driver u(d);
        u.type(1009, "10.0.0.1");
        u.key(key::enter);
        u.key(key::escape);
        ended_after_escape = d.ended();
    });
    ui.script([&](dialog& d) { driver(d).close(); });
    EXPECT_EQ(dlg.do_modal(), id_cancel);
    EXPECT_EQ(login_presses, 1);
    EXPECT_FALSE(ended_after_escape);
}

TEST_F(main_window, selecting_a_tab_shows_exactly_that_page) {
    CQVSPDlg dlg;
    open(dlg);
    // Once the tab control is shown, the page of the current tab is shown with it.
    dlg.show_item(1112, true);  // as a login does
    driver u(dlg);
    EXPECT_TRUE(dlg.m_pageUser.is_window_visible());
    EXPECT_FALSE(dlg.m_pageDebug.is_window_visible());
    ASSERT_TRUE(u.select(1112, 1));
    EXPECT_FALSE(dlg.m_pageUser.is_window_visible());
    EXPECT_TRUE(dlg.m_pageDebug.is_window_visible());
    // Selecting a tab stores its index and shows only its page.
    EXPECT_EQ(dlg.m_nCurTab, 1);
    ASSERT_TRUE(u.select(1112, 0));
    EXPECT_TRUE(dlg.m_pageUser.is_window_visible());
    EXPECT_FALSE(dlg.m_pageDebug.is_window_visible());
}

TEST_F(main_window, transfer_stops_at_an_invalid_capture_group) {
    CQVSPDlg dlg;
    open(dlg);
    driver u(dlg);
    u.type(1010, "9000");
    u.type(1011, "someone");
    dlg.user_set_text(1118, "0");  // the field is hidden; its text still takes part in the exchange
    dlg.user_set_text(1125, "12.5");
    // Fields are transferred in order, and the transfer stops at the first one that fails. A
    // capture group of 0 fails its 1..100 check, so the port and user are stored but the distance
    // is not.
    EXPECT_FALSE(dlg.update_data(true));
    EXPECT_EQ(dlg.m_nPort, 9000) << "fields before the failing one are transferred";
    EXPECT_EQ(dlg.m_strUser, "someone");
    EXPECT_FLOAT_EQ(dlg.m_fPjDis, 0.0f) << "fields after it are not";
    auto t = ui.transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "Please enter an integer between 1 and 100.");
    // The validation message uses the program name as its caption.
    EXPECT_EQ(t[0].caption, "trevasc");

    dlg.user_set_text(1118, "5");
    dlg.user_set_text(1125, "abc");
    // With a valid group, the transfer now reaches the distance field, and "abc" fails there with
    // its own message.
    EXPECT_FALSE(dlg.update_data(true));
    EXPECT_EQ(dlg.m_nCaptureGroup, 5);
    EXPECT_EQ(ui.transcript().back().text, "Please enter a number.");
    dlg.user_set_text(1125, "12.5");
    EXPECT_TRUE(dlg.update_data(true));
    EXPECT_FLOAT_EQ(dlg.m_fPjDis, 12.5f);
}

TEST_F(main_window, start_up_runs_english_and_waits_for_a_worker_at_close) {
    // Even with the language set to Chinese, the start-up shown here uses English: two tabs and an
    // English Login caption.
    g_nLanguage = 0;  // a system set to Chinese
    int tabs = 0;
    std::string login_caption;
    std::atomic<bool> worker_wrote{false};
    ui.script([&](dialog& d) {
        tabs = d.tab_count(1112);
        login_caption = d.item_text(1013);
        // A page's worker still runs when the window is closed.
        start_worker([&] {
            // The worker sleeps, then writes a status through the main window, so it needs the
            // window to still be alive after the close.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            g_pMainDlg->ShowStatus("worker done");
            worker_wrote = true;
        });
    });
    ui.script([&](dialog& d) { driver(d).close(); });
    // InitInstance returns false once the modal run ends, and only after every worker has
    // finished.
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(worker_wrote) << "the window outlived its worker";
    EXPECT_EQ(running_workers(), 0);
    EXPECT_EQ(theApp.ExitInstance(), 0);
    EXPECT_EQ(g_nLanguage, 1);
    EXPECT_EQ(tabs, 2);
    EXPECT_EQ(login_caption, "Login");
    // The window clears g_pMainDlg when it goes away.
    EXPECT_EQ(g_pMainDlg, nullptr);
}
