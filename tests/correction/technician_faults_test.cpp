// What a technician meets when an entry is wrong or a session ends, in both windows against the
// emulated camera, headless with message boxes taking the keyboard as a desktop's do: one box per
// wrong entry, the adjustment step kept to the range of one click, and every control back in its
// logged-out state after a logout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "correction_settings.h"
#include "frame_display.h"
#include "correction_template.h"
#include "emulated_main_window.h"
#include "miradel_dlg.h"
#include "orvenlink/request_limits.h"
#include "resource_ids.h"

using namespace qvs::ui;

namespace {

struct technician : emulated_main_window_fixture {
    std::unique_ptr<CMiradelDlg> cor_;

    void SetUp() override {
        emulated_main_window_fixture::SetUp();
        ui_.set_boxes_take_focus(true);
        // The guide points the program ships with: without them the window opens with a box.
        std::ofstream(cwd_ / "PointConfig.ini") << "[group 0]\r\n01=100,200;300,200;300,400;100,400\r\n";
    }
    void TearDown() override {
        cor_.reset();
        emulated_main_window_fixture::TearDown();
    }

    // Every window gone (logged out), the camera back to its four-channel self.
    void fresh() {
        cor_.reset();
        dlg_.reset();
        emu_.set_identity(qvs::emulator::device_identity{});
        for (int sensor = 1; sensor <= qvs::emulator::kEmulatedSensors; ++sensor) emu_.sensors().set(sensor, {});
        ui_.clear_transcript();
        emu_.clear_calls();
    }

    // The main window logged in through the password and Enter, its debug tab open.
    void main_logged_in() {
        write_settings();
        dlg_ = std::make_unique<CQVSPDlg>();
        dlg_->mark_created();
        dlg_->on_init_dialog();
        driver(*dlg_).type(res::idc_password, "admin12345");
        driver(*dlg_).key(key::enter);
        ASSERT_EQ(dlg_->m_bLoggedIn, 1);
        ASSERT_TRUE(driver(*dlg_).select(res::idc_tab, 1));
        ui_.clear_transcript();
        emu_.clear_calls();
    }
    driver debug_page() { return driver(dlg_->m_pageDebug); }

    // The correction window open, its settings pointing at the emulated three-channel camera.
    void correction_opened() {
        emu_.preset_device_kind(3);
        SetConfigIniFolder(cwd_.path() + "/");
        qvs::protect::set_key_folder(cwd_ / "key");
        CorrectionSettings s;
        s.address = "127.0.0.1";
        s.port = emu_.port();
        s.password = "admin12345";
        ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
        cor_ = std::make_unique<CMiradelDlg>();
        cor_->mark_created();
        cor_->on_init_dialog();
    }

    // The correction window logged in to a three-channel camera by a click.
    void correction_logged_in() {
        correction_opened();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(driver(*cor_).click(cor::idc_login));
        ASSERT_EQ(cor_->m_session.logged_in, 1);
        ui_.clear_transcript();
        emu_.clear_calls();
    }

    std::size_t calls(const std::string& call) const { return emu_.count_calls(call); }
    CQVSPDlg& main_window() { return *dlg_; }
    qvs::emulator::camera_emulator& camera() { return emu_; }
    qvs::ui::headless_backend& ui() { return ui_; }
    std::string folder() const { return cwd_.path(); }
};

const char* const kInteger = "Please enter an integer.";
const int kAreaMarks[4] = {1099, 1103, 1104, 1105};
constexpr int kRecognize = 1100;

// A line of the settings file as it now stands (1-based, as a technician counts them).
std::string config_line(std::size_t n) {
    std::vector<std::string> lines;
    return ReadTextLines(ConfigIniPath(), lines) && lines.size() >= n ? lines[n - 1] : "(missing)";
}

}  // namespace

TEST_F(technician, one_wrong_entry_one_box_and_controls_as_the_session_leaves_them) {
    struct fault_case {
        const char* name;
        std::function<void(technician&)> act;
        std::vector<std::string> boxes;
        std::function<void(technician&)> check;
    };
    const fault_case cases[] = {
        {"a wrong yaw committed with Enter",
         [](technician& t) {
             t.main_logged_in();
             ASSERT_TRUE(t.debug_page().type(res::idc_yaw, "1,5"));
             t.debug_page().key(key::enter);
         },
         {kInteger},
         [](technician& t) {
             EXPECT_EQ(t.main_window().m_pageDebug.focus(), res::idc_yaw);
             EXPECT_EQ(t.calls("passthrough"), 0u) << "nothing sent";
         }},
        {"a wrong roll left for the next field",
         [](technician& t) {
             t.main_logged_in();
             ASSERT_TRUE(t.debug_page().type(res::idc_roll, "x"));
             ASSERT_TRUE(t.debug_page().focus(res::idc_pitch));
         },
         {kInteger},
         [](technician& t) {
             EXPECT_EQ(t.main_window().m_pageDebug.focus(), res::idc_roll) << "back to the wrong entry";
         }},
        {"the same wrong entry committed twice",
         [](technician& t) {
             t.main_logged_in();
             ASSERT_TRUE(t.debug_page().type(res::idc_pitch, "-"));
             t.debug_page().key(key::enter);
             t.debug_page().key(key::enter);
         },
         {kInteger, kInteger},
         nullptr},
        {"an adjustment step beyond one click's range",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_TRUE(driver(*t.cor_).type(cor::idc_step, "99999"));
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_tilt_up));
         },
         {"Please enter an integer between 0 and 1000."},
         [](technician& t) {
             EXPECT_TRUE(t.cor_->state(cor::idc_step).tmpl.style & cs_digits) << "a digits-only edit";
             EXPECT_EQ(t.calls("std_control"), 0u) << "nothing sent";
             EXPECT_EQ(t.camera().sensors().get(1).tilt, 0);
         }},
        {"an adjustment step within it",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_TRUE(driver(*t.cor_).type(cor::idc_step, "7"));
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_tilt_up));
         },
         {},
         [](technician& t) {
             EXPECT_EQ(t.camera().sensors().get(1).tilt, 7);
             EXPECT_EQ(t.cor_->list_item_text(cor::idc_sensor_list, 0, 1), "-7");
         }},
        {"the main window logged out",
         [](technician& t) {
             t.main_logged_in();
             t.main_window().set_item_text(res::idc_status, "Saved.");
             ASSERT_TRUE(driver(t.main_window()).click(res::idc_login));
         },
         {},
         [](technician& t) {
             CQVSPDlg& d = t.main_window();
             EXPECT_EQ(d.item_text(res::idc_login), "Login");
             for (int id : {res::idc_serial, res::idc_version, res::idc_status}) EXPECT_EQ(d.item_text(id), "") << id;
             d.update_data(false);  // a later transfer brings no old text back
             EXPECT_EQ(d.item_text(res::idc_serial), "");
             EXPECT_EQ(d.combo_count(res::idc_video_mode), 4);
             EXPECT_EQ(d.combo_cur_sel(res::idc_video_mode), -1);
             EXPECT_EQ(d.item_rect(res::idc_preview_1), d.m_rcWindow1);
             for (int id : {res::idc_preview_2, res::idc_preview_3, res::idc_preview_4})
                 EXPECT_TRUE(d.is_item_visible(id)) << id;
             EXPECT_FALSE(d.is_item_enabled(res::idc_live_view));
         }},
        {"the correction window logged out with the colour check on",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_color_switch));
             ASSERT_TRUE(t.cor_->m_colour.on);
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_login));
         },
         {},
         [](technician& t) {
             CMiradelDlg& d = *t.cor_;
             EXPECT_FALSE(d.m_colour.on);
             EXPECT_EQ(d.item_text(cor::idc_color_switch), GetUiText(124));
             for (int id : {1091, 1100, 1101, 1109, cor::idc_threshold, cor::idc_color_switch})
                 EXPECT_FALSE(d.is_item_enabled(id)) << id;
             for (int id : {cor::idc_live_view, cor::idc_export, cor::idc_import, cor::idc_channel,
                            cor::idc_auto_correct, cor::idc_tilt_up, cor::idc_pan_right, cor::idc_reset_all})
                 EXPECT_FALSE(d.is_item_enabled(id)) << id;
             EXPECT_TRUE(d.is_item_enabled(cor::idc_login));
         }},
        {"an empty colour-cast threshold",
         [](technician& t) {
             t.correction_logged_in();
             driver user(*t.cor_);
             ASSERT_TRUE(user.click(cor::idc_color_switch));
             ASSERT_TRUE(user.type(cor::idc_threshold, ""));
             ASSERT_TRUE(user.click(kRecognize));
             EXPECT_EQ(t.cor_->focus(), cor::idc_threshold) << "back to the wrong entry";
             ASSERT_TRUE(user.click(cor::idc_tilt_up));  // an arrow saves the settings as well
         },
         {ThresholdRangeText()},
         [](technician& t) {
             EXPECT_EQ(t.calls("capture_channel"), 0u) << "no detection";
             for (int id : kAreaMarks) EXPECT_FALSE(t.cor_->is_item_visible(id)) << "no result " << id;
             EXPECT_EQ(config_line(8), "10") << "the stored threshold kept";
             ASSERT_TRUE(driver(*t.cor_).click(1101));  // Correction: no colour from any detection
             EXPECT_EQ(t.calls("std_control"), 1u) << "only the arrow's adjustment was sent";
         }},
        {"a colour-cast threshold of 0, under which every area is a cast",
         [](technician& t) {
             t.correction_logged_in();
             driver user(*t.cor_);
             ASSERT_TRUE(user.click(cor::idc_color_switch));
             ASSERT_TRUE(user.type(cor::idc_threshold, "0"));
             ASSERT_TRUE(user.click(kRecognize));
         },
         {ThresholdRangeText()},
         [](technician& t) {
             EXPECT_EQ(t.calls("capture_channel"), 0u);
             EXPECT_EQ(config_line(8), "10");
         }},
        {"a sensor chosen while the adjustment level is wrong",
         [](technician& t) {
             t.correction_logged_in();
             driver user(*t.cor_);
             ASSERT_TRUE(user.type(cor::idc_step, "99999"));
             ASSERT_TRUE(user.select(cor::idc_sensor, 5));  // sensor 6, on channel 3
             ASSERT_TRUE(user.type(cor::idc_step, "7"));
             ASSERT_TRUE(user.click(cor::idc_tilt_up));
         },
         {},
         [](technician& t) {
             CMiradelDlg& d = *t.cor_;
             EXPECT_EQ(d.combo_cur_sel(cor::idc_sensor), 5);
             EXPECT_EQ(d.m_session.current_channel, 3) << "the live view shows sensor 6's channel";
             EXPECT_EQ(d.combo_cur_sel(cor::idc_channel), 2);
             EXPECT_EQ(d.m_sensors.sensor_no, 6) << "the circle is sensor 6's";
             EXPECT_EQ(d.m_sensors.sensor_slot.load(), 2);
             EXPECT_EQ(t.camera().sensors().get(6).tilt, 7) << "the arrow moved the sensor on screen";
             EXPECT_EQ(t.camera().sensors().get(1).tilt, 0);
             EXPECT_EQ(d.list_item_text(cor::idc_sensor_list, 5, 1), "-7");
         }},
        {"a big device's login and logout",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_FALSE(t.cor_->is_item_visible(cor::idc_offline));
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_login));
         },
         {},
         [](technician& t) {
             CMiradelDlg& d = *t.cor_;
             // As the window opened: a video needs no device, Factory Restore asks for a login.
             for (int id : {cor::idc_offline, cor::idc_factory_restore}) {
                 EXPECT_TRUE(d.is_item_visible(id)) << id;
                 EXPECT_TRUE(d.is_item_enabled(id)) << id;
             }
             for (int id : {cor::idc_auto_correct, cor::idc_progress, cor::idc_progress_label})
                 EXPECT_FALSE(d.is_item_visible(id)) << "over the offline button " << id;
             EXPECT_EQ(d.list_column_count(cor::idc_sensor_list), 5) << "the video's rotation and field of view";
         }},
        {"a port beyond 16 bits",
         [](technician& t) {
             t.correction_opened();
             ASSERT_TRUE(driver(*t.cor_).type(cor::idc_port, "99999"));
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_login));
         },
         {"Please enter an integer between 1 and 65535."},
         [](technician& t) {
             EXPECT_EQ(t.cor_->m_session.logged_in, 0);
             EXPECT_EQ(t.calls("login"), 0u) << "no login to the port the number wraps to";
             EXPECT_EQ(t.cor_->focus(), cor::idc_port);
             EXPECT_EQ(config_line(2), std::to_string(t.camera().port())) << "the stored port kept";
         }},
        {"the correction window logged out: no device shown",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_EQ(t.cor_->item_text(cor::idc_dev_type), "QVS-BIG-8S");
             ASSERT_NE(t.cor_->list_item_text(cor::idc_sensor_list, 0, 1), "");
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_login));
         },
         {},
         [](technician& t) {
             CMiradelDlg& d = *t.cor_;
             d.update_data(false);  // a later transfer brings no old text back
             for (int id : {cor::idc_dev_type, cor::idc_version}) EXPECT_EQ(d.item_text(id), "") << id;
             ASSERT_EQ(d.list_item_count(cor::idc_sensor_list), 8);
             for (int row = 0; row < 8; ++row) {
                 EXPECT_EQ(d.list_item_text(cor::idc_sensor_list, row, 0), std::to_string(row + 1));
                 for (int column = 1; column < d.list_column_count(cor::idc_sensor_list); ++column)
                     EXPECT_EQ(d.list_item_text(cor::idc_sensor_list, row, column), "") << row << " " << column;
             }
         }},
        {"the correction window's serial number beside its label, while logged in",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_TRUE(t.cor_->is_item_visible(cor::idc_serial));
             ASSERT_EQ(t.cor_->item_text(cor::idc_serial), qvs::emulator::device_identity{}.serial);
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_login));
         },
         {},
         [](technician& t) {
             CMiradelDlg& d = *t.cor_;
             ASSERT_TRUE(d.update_data(true));  // transfers either way bring the old serial back to no field
             d.update_data(false);
             EXPECT_EQ(d.item_text(cor::idc_serial), "");
             EXPECT_EQ(d.m_session.serial, qvs::emulator::device_identity{}.serial)
                 << "discovery still knows the device";
         }},
        {"a video the offline adjustment cannot play",
         [](technician& t) {
             t.correction_opened();
             const std::string path = t.folder() + "/not_a_video.mp4";
             std::ofstream(path) << "no video in here";
             t.ui().answer_file_dialog(path);
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_offline));
         },
         {GetUiText(109)},
         [](technician& t) {
             EXPECT_EQ(t.cor_->m_play.offline, 0);
             EXPECT_NE(t.cor_->item_text(cor::idc_offline), GetUiText(108)) << "no Stop caption";
             EXPECT_TRUE(t.cor_->is_item_enabled(cor::idc_login));
         }},
        {"a colour check's result",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_color_switch));
             ASSERT_TRUE(driver(*t.cor_).click(kRecognize));
         },
         {},
         [](technician& t) {
             CMiradelDlg& d = *t.cor_;
             EXPECT_EQ(t.calls("capture_channel"), 1u);
             for (int k = 0; k < 4; ++k) {
                 EXPECT_TRUE(d.is_item_visible(kAreaMarks[k])) << "area " << k + 1 << "'s mark shows";
                 const auto ball = d.state(kAreaMarks[k]).picture;
                 EXPECT_TRUE(ball && ball->width > 0) << k;
                 // Beside its own area's row, not on top of the other marks.
                 EXPECT_EQ(d.item_rect(kAreaMarks[k]).top, d.item_rect(1091 + k).top) << k;
             }
             // Switched off, the results go.
             ASSERT_TRUE(driver(d).click(cor::idc_color_switch));
             for (int id : kAreaMarks) EXPECT_FALSE(d.is_item_visible(id)) << id;
         }},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.act(*this);
        if (HasFatalFailure()) return;
        EXPECT_EQ(boxes(), c.boxes);
        for (const auto& e : ui_.transcript()) EXPECT_FALSE(e.busy) << "a box under the busy cursor: " << e.text;
        if (c.check) c.check(*this);
    }
}

namespace {

// A device that takes the connection and never says a word.
struct silent_device {
    int fd = -1;
    int port = 0;
    silent_device() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd, 16) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
    }
    ~silent_device() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Login against a device that never answers blocks the interface thread until the request's
// deadline: the busy cursor shows meanwhile, and is down again when the failure's box opens.
TEST_F(technician, a_silent_device_shows_the_busy_cursor_until_login_gives_up) {
    silent_device device;
    ASSERT_GT(device.port, 0);
    constexpr int kDeadlineMs = 1000;
    for (const bool correction : {false, true}) {
        SCOPED_TRACE(correction ? "correction window" : "main window");
        fresh();
        SetConfigIniFolder(cwd_.path() + "/");
        qvs::protect::set_key_folder(cwd_ / "key");
        std::unique_ptr<dialog> window;
        if (correction) {
            CorrectionSettings s;
            s.address = "127.0.0.1";
            s.port = device.port;
            s.password = "admin12345";
            ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
            cor_ = std::make_unique<CMiradelDlg>();
            cor_->mark_created();
            cor_->on_init_dialog();
        } else {
            LoginSettings s = DefaultLoginSettings();
            s.address = "127.0.0.1";
            s.port = device.port;
            s.password = "admin12345";
            ASSERT_TRUE(WriteLoginSettings(ConfigIniPath(), s));
            dlg_ = std::make_unique<CQVSPDlg>();
            dlg_->mark_created();
            dlg_->on_init_dialog();
        }
        dialog& w = correction ? static_cast<dialog&>(*cor_) : static_cast<dialog&>(*dlg_);
        // The window keeps its 10 s receive time-out; the whole request ends by the deadline.
        orvenlink::set_request_deadline(kDeadlineMs);
        ui_.clear_transcript();
        const int shown_before = ui_.busy_cursor_shown();

        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(driver(w).click(res::idc_login));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        orvenlink::set_request_deadline(orvenlink::kDefaultRequestDeadlineMs);
        EXPECT_LT(took.count(), kDeadlineMs + 1500) << "Login gave up at its deadline";

        const auto t = ui_.transcript();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].text.rfind("Failed to login device. Error code: ", 0), 0u) << t[0].text;
        EXPECT_FALSE(t[0].busy) << "the box opened under the normal cursor";
        EXPECT_GT(ui_.busy_cursor_shown(), shown_before) << "the busy cursor showed during the wait";
        while (ui_.pump()) {
        }
        EXPECT_FALSE(ui_.busy_showing());
        EXPECT_EQ(w.item_text(res::idc_login), "Login");
    }
}

// The Chinese correction window refuses a wrong entry in Chinese: the port, the adjustment level
// and the colour-cast threshold, and its notice of a close during a run is Chinese too.
TEST_F(technician, the_chinese_correction_window_refuses_in_chinese) {
    const char* saved = std::getenv("LANG");
    const std::string saved_lang = saved ? saved : "";
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    struct chinese_case {
        const char* name;
        std::function<void(technician&)> act;
        std::string box;
    };
    const chinese_case cases[] = {
        {"a port beyond 16 bits",
         [](technician& t) {
             t.correction_opened();
             ASSERT_TRUE(driver(*t.cor_).type(cor::idc_port, "99999"));
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_login));
         },
         "请输入1到65535之间的整数。"},
        {"an adjustment level above its range",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_TRUE(driver(*t.cor_).type(cor::idc_step, "99999"));
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_tilt_up));
         },
         "请输入0到1000之间的整数。"},
        {"an adjustment level that is no number",
         [](technician& t) {
             t.correction_logged_in();
             ASSERT_TRUE(driver(*t.cor_).type(cor::idc_step, "x"));
             ASSERT_TRUE(driver(*t.cor_).click(cor::idc_tilt_up));
         },
         "请输入整数。"},
        {"an empty colour-cast threshold",
         [](technician& t) {
             t.correction_logged_in();
             driver user(*t.cor_);
             ASSERT_TRUE(user.click(cor::idc_color_switch));
             ASSERT_TRUE(user.type(cor::idc_threshold, ""));
             ASSERT_TRUE(user.click(kRecognize));
         },
         "请输入1到255之间的整数。"},
    };
    for (const chinese_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.act(*this);
        EXPECT_EQ(g_nLanguage, 0);
        std::vector<std::string> shown;
        for (const auto& e : ui().transcript()) shown.push_back(e.text);
        EXPECT_EQ(shown, std::vector<std::string>{c.box});
    }
    EXPECT_EQ(CloseAfterRunText(), "自动校正仍在进行：校正结束后窗口将关闭。");
    fresh();
    if (saved)
        ::setenv("LANG", saved_lang.c_str(), 1);
    else
        ::unsetenv("LANG");
    g_nLanguage = 1;
}

// A live view whose camera is gone: after five silent seconds the old picture goes, the button
// offers the live view again, and one box says the picture was lost.
TEST_F(technician, a_live_view_that_lost_its_camera_says_so) {
    correction_logged_in();
    CMiradelDlg& d = *cor_;
    ASSERT_EQ(d.item_text(cor::idc_live_view), "Stop live view");
    ASSERT_TRUE(ui().timer_active(d, Playback::kLiveWatchTimer));
    // While pictures come, the watch says nothing however often it looks.
    for (int second = 0; second < 8; ++second) {
        const unsigned long before = d.m_play.stream_data;
        ASSERT_TRUE(ui().pump_until([&] { return d.m_play.stream_data != before; }));
        d.dispatch_timer(Playback::kLiveWatchTimer);
    }
    EXPECT_TRUE(ui().transcript().empty());
    camera().stop();
    // Whatever was under way has arrived, and the watch has seen it.
    ui().pump_until([] { return false; }, 500);
    d.dispatch_timer(Playback::kLiveWatchTimer);
    for (int second = 0; second < Playback::kLiveSilenceSeconds; ++second) d.dispatch_timer(Playback::kLiveWatchTimer);
    std::vector<std::string> shown;
    for (const auto& e : ui().transcript()) shown.push_back(e.text);
    EXPECT_EQ(shown, std::vector<std::string>{"Live view lost the picture: the camera has sent nothing for 5 seconds. "
                                              "Start the live view again when the camera is back."});
    EXPECT_EQ(d.item_text(cor::idc_live_view), "Live View");
    const auto picture = d.state(cor::idc_video).picture;
    EXPECT_TRUE(!picture || picture->pixels.empty()) << "no old picture stands for a live one";
    EXPECT_FALSE(ui().timer_active(d, Playback::kLiveWatchTimer));
    d.dispatch_timer(Playback::kLiveWatchTimer);
    EXPECT_EQ(ui().transcript().size(), 1u) << "said once";
}

// The main window's previews with their camera gone: after five seconds without a picture they
// stop, the button offers the live view again, and one box says the picture was lost.
TEST_F(technician, a_main_window_preview_that_lost_its_camera_says_so) {
    main_logged_in();
    CQVSPDlg& w = main_window();
    ASSERT_EQ(w.m_bPreviewing, 1);
    ASSERT_TRUE(ui().timer_active(w, CQVSPDlg::kPreviewWatchTimer));
    for (int second = 0; second < 8; ++second) {
        const unsigned long before = qvs::plyvora::frames_shown(w.m_wndPreview[0]);
        ASSERT_TRUE(ui().pump_until([&] { return qvs::plyvora::frames_shown(w.m_wndPreview[0]) != before; }));
        w.dispatch_timer(CQVSPDlg::kPreviewWatchTimer);
    }
    EXPECT_TRUE(ui().transcript().empty());
    camera().stop();
    ui().pump_until([] { return false; }, 600);
    w.dispatch_timer(CQVSPDlg::kPreviewWatchTimer);
    for (int second = 0; second < CQVSPDlg::kPreviewSilenceSeconds; ++second)
        w.dispatch_timer(CQVSPDlg::kPreviewWatchTimer);
    std::vector<std::string> shown;
    for (const auto& e : ui().transcript()) shown.push_back(e.text);
    EXPECT_EQ(shown, std::vector<std::string>{"Live view lost the picture: the camera has sent nothing for 5 seconds. "
                                              "Start the live view again when the camera is back."});
    EXPECT_EQ(w.m_bPreviewing, 0);
    EXPECT_EQ(w.item_text(res::idc_live_view), "Live View");
    EXPECT_FALSE(ui().timer_active(w, CQVSPDlg::kPreviewWatchTimer));
}

// Four presses of an arrow, three of them while the first waits for the camera. With the camera
// answering, the window is as the technician saw it and each press adjusts in turn; with the camera
// gone, the first press's box comes between: no adjustment is sent for the held ones, and the
// status line says once that they were ignored.
TEST_F(technician, arrow_presses_held_during_a_wait_adjust_only_while_nothing_failed) {
    correction_logged_in();
    CMiradelDlg& d = *cor_;
    ASSERT_TRUE(driver(d).click(cor::idc_tilt_up));
    while (ui().pump()) {
    }
    const std::size_t one_press = calls("std_control");
    ASSERT_GT(one_press, 0u);
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "camera gone" : "camera answering");
        camera().clear_calls();
        ui().clear_transcript();
        d.set_item_text(cor::idc_progress_label, "");
        if (gone) camera().inject_fault("std_control", {qvs::emulator::fault::drop, 0, -1});
        for (int i = 0; i < 3; ++i) ui().input_during_next_wait([&d] { driver(d).click(cor::idc_tilt_up); });
        ASSERT_TRUE(driver(d).click(cor::idc_tilt_up));
        while (ui().pump()) {
        }
        if (gone) {
            EXPECT_EQ(calls("std_control"), 1u) << "an adjustment went for a press made while a failure was pending";
            EXPECT_EQ(ui().transcript().size(), 1u);
            EXPECT_EQ(d.item_text(cor::idc_progress_label), GetUiText(ui_text::held_input_ignored));
        } else {
            EXPECT_EQ(calls("std_control"), 4 * one_press);
            EXPECT_TRUE(ui().transcript().empty());
            EXPECT_EQ(d.item_text(cor::idc_progress_label), "");
        }
        camera().clear_faults();
    }
}

// The camera restarts behind a logged-in window (another client reboots it): the window's login is
// gone. Following the advice to start the live view again, the camera refuses it with code 19; the
// box says in the window's words to log in again, and the window shows itself logged out, in both
// windows.
TEST_F(technician, a_login_the_restarted_camera_no_longer_knows_shows_the_window_logged_out) {
    const std::string again = GetUiText(ui_text::login_no_longer_valid);
    auto restart_camera = [this] {
        ORV_DEVICEINFO_V30 info{};
        const std::int32_t other =
            ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(camera().port()), "admin", "admin12345", &info);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(ORV_RebootDVR(other));
        camera().finish_reboot();
    };
    for (const bool correction : {false, true}) {
        SCOPED_TRACE(correction ? "correction window" : "main window");
        fresh();
        if (correction)
            correction_logged_in();
        else
            main_logged_in();
        if (HasFatalFailure()) return;
        dialog& w = correction ? static_cast<dialog&>(*cor_) : static_cast<dialog&>(*dlg_);
        const int live_view = correction ? cor::idc_live_view : res::idc_live_view;
        if (w.item_text(live_view) != "Live View") {
            ASSERT_TRUE(driver(w).click(live_view));
        }
        ASSERT_EQ(w.item_text(live_view), "Live View");
        ASSERT_NO_FATAL_FAILURE(restart_camera());
        ui().clear_transcript();
        ASSERT_TRUE(driver(w).click(live_view));
        while (ui().pump()) {
        }
        const auto t = ui().transcript();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_NE(t[0].text.find("Error code: 19"), std::string::npos) << t[0].text;
        EXPECT_NE(t[0].text.find(again), std::string::npos) << t[0].text;
        EXPECT_EQ(w.item_text(res::idc_login), "Login") << "the window still offers Log out";
        EXPECT_TRUE(w.is_item_enabled(res::idc_login));
        if (correction) {
            EXPECT_EQ(cor_->m_session.logged_in, 0);
            EXPECT_EQ(w.item_text(cor::idc_progress_label), again + ".");
        } else {
            EXPECT_EQ(dlg_->m_bLoggedIn, 0);
        }
    }
}

namespace {

// A text in the Chinese window that is not Chinese: no CJK character, or a run of three English words
// (a camera's English reason inside a Chinese sentence).
bool english_in_chinese(const std::string& text) {
    bool cjk = false;
    for (const unsigned char c : text) cjk = cjk || (c >= 0xE4 && c <= 0xE9);
    int words = 0;  // English words one space apart, up to here
    bool run = false;
    char before = 0;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool was_letter = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z');
        if (letter && !was_letter) words = before == ' ' && words > 0 ? words + 1 : 1;
        if (!letter && c != ' ') words = 0;
        run = run || words >= 3;
        before = c;
    }
    return !cjk || run;
}

bool chinese_in(const std::string& text) {
    for (const unsigned char c : text)
        if (c >= 0xE4 && c <= 0xE9) return true;
    return false;
}

}  // namespace

// Every box of the main window in its language, captions included, and a reason the system knows
// (the device library's error numbers) in that language too: the decimal distance, a Save the camera
// refuses, and the reboot after a new work mode with its notice; Chinese window, then English.
TEST_F(technician, the_main_windows_boxes_speak_the_windows_language) {
    for (const int language : {0, 1}) {
        SCOPED_TRACE(language == 0 ? "Chinese" : "English");
        fresh();
        g_nLanguage = language;
        camera().set_document("/DORVEX/Panorama/channels/1/mode", R"({"PanoramaMode":{"mode":"standard"}})");
        main_logged_in();
        if (HasFatalFailure()) break;
        CQVSPDlg& w = main_window();
        ui().clear_transcript();
        ASSERT_TRUE(driver(w).type(res::idc_distance, "2.5"));
        ASSERT_TRUE(driver(w).click(res::idc_save));
        camera().inject_fault("passthrough", {qvs::emulator::fault::error, 12, 1});
        ASSERT_TRUE(driver(w).type(res::idc_distance, "25"));
        ASSERT_TRUE(driver(w).click(res::idc_save));
        camera().clear_faults();
        ui().answer_message_box(id_yes);  // the reboot
        ASSERT_TRUE(driver(w).select(res::idc_work_mode, w.combo_cur_sel(res::idc_work_mode) == 0 ? 1 : 0));
        const auto t = ui().transcript();
        ASSERT_GE(t.size(), 4u);
        for (const auto& e : t) {
            SCOPED_TRACE(e.caption + " | " + e.text);
            if (language == 0) {
                EXPECT_FALSE(english_in_chinese(e.text));
                // The program's name, the caption of a box that names none, is no English text.
                if (e.caption != qvs::ui::app_name()) {
                    EXPECT_FALSE(english_in_chinese(e.caption));
                }
            } else {
                EXPECT_FALSE(chinese_in(e.text));
                EXPECT_FALSE(chinese_in(e.caption));
            }
        }
        camera().finish_reboot();
    }
    g_nLanguage = 1;
}
