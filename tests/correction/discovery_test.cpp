// Discovery in the correction window: the camera's own hello logs the window in afresh with live
// view running again, a stranger's is only traced, every other event kind is traced, and a close
// while the listener waits on the window ends discovery without a deadlock. An announcement that
// moves the camera elsewhere is followed only when the user says so; a flood of strangers does not
// make the camera new again; and its return during a job logs in again only after the job.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "announcement.h"
#include "correction_fixture.h"
#include "discovery_block.h"
#include "discovery_session.h"
#include "lokar.h"
#include "trevasc_app.h"
#include "free_port.h"
#include "ui_format.h"
#include "ui_text_format.h"

namespace {

struct correction_discovery_test : correction_fixture {
    std::mutex mutex;
    std::vector<std::string> lines;
    int udp_port = 0;

    void SetUp() override {
        correction_fixture::SetUp();
        qvs::os::set_debug_sink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        });
        udp_port = free_loopback_port(SOCK_DGRAM);
        ASSERT_GT(udp_port, 0);
        // The camera returns here sooner than a real one restarts.
        theApp.m_discovery.SetReturnQuiet(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        theApp.m_discovery.SetReturnQuiet(DiscoverySession::kReturnQuiet);
        camera.set_discovery_port(0);
        correction_fixture::TearDown();
    }

    bool traced(const std::string& line) { return trace_count(line) > 0; }
    std::size_t trace_count(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Logged in, discovery started and the camera's greeting handled (it logs in afresh).
    void start_and_greet(CMiradelDlg& dlg) {
        ASSERT_NO_FATAL_FAILURE(start_discovery(dlg));
        const std::size_t logins = camera.count_calls("login");
        camera.set_discovery_port(udp_port);
        ASSERT_TRUE(wait_for([&] { return camera.count_calls("login") > logins && dlg.m_play.playing; }, 5000));
        while (ui.pump()) {
        }
        ui.clear_transcript();
    }

    // The camera's own announcement as anyone on the machine can send it: its serial and name,
    // with the address and port given.
    static qvs::lokar::announcement own_device(int sdk_port) {
        qvs::lokar::announcement a;
        a.fields["serial"] = qvs::emulator::device_identity{}.serial;
        a.fields["name"] = qvs::emulator::device_identity{}.name;
        a.fields["address"] = "127.0.0.1";
        a.fields["sdk_port"] = std::to_string(sdk_port);
        return a;
    }

    // The camera seems to go and come back: a bye and a hello.
    bool bye_and_hello(qvs::lokar::announcement a) {
        a.hello = false;
        if (!qvs::lokar::send_announcement(udp_port, a)) return false;
        a.hello = true;
        return qvs::lokar::send_announcement(udp_port, a);
    }

    // Logged in to the three-channel camera, discovery listening on the test's port.
    void start_discovery(CMiradelDlg& dlg) {
        log_in_three_channel(dlg);
        spill(DiscoveryIniPath(), std::to_string(udp_port) + "\n");
        dlg.OnRefreshDiscovery();
        ASSERT_TRUE(theApp.m_discovery.IsStarted());
        ASSERT_EQ(LOKAR_ListenPort(), udp_port);
        EXPECT_FALSE(dlg.is_item_visible(cor_refresh)) << "the button stays hidden";
        EXPECT_TRUE(dlg.is_item_enabled(cor_refresh));
    }

    static qvs::lokar::announcement stranger(const std::string& name) {
        qvs::lokar::announcement a;
        a.fields["serial"] = "SOMEONE-ELSE";
        a.fields["name"] = name;
        a.fields["address"] = "127.0.0.2";
        a.fields["sdk_port"] = "1";
        return a;
    }

    // What "Config.ini" says where to log in and with what (the password is stored anew, with a
    // fresh seal, at every save).
    static std::string login_settings() {
        CorrectionSettings s;
        if (!ReadCorrectionSettings(ConfigIniPath(), s)) return "unreadable";
        return s.address + ":" + std::to_string(s.port) + " " + s.user + "/" + s.password;
    }

    static constexpr int cor_refresh = 1007;
    // A second camera with the same serial: where a spoofed announcement points, and a login
    // sent there is recorded.
    qvs::emulator::camera_emulator elsewhere;
};

TEST_F(correction_discovery_test, own_device_hello_logs_in_afresh_and_live_view_runs_again) {
    CMiradelDlg dlg;
    start_discovery(dlg);
    ASSERT_EQ(dlg.m_play.playing, 1);
    const std::size_t logins = camera.count_calls("login");
    const std::string prefix = "[" + dlg.window_text() + "]";
    // The address and port of the announcement are used, not the edit fields.
    dlg.user_set_text(1009, "127.0.0.2");  // loopback, but not where the camera listens
    camera.set_discovery_port(udp_port);   // the running camera says hello
    ASSERT_TRUE(wait_for([&] { return camera.count_calls("login") > logins && dlg.m_play.playing; }, 5000));
    while (ui.pump()) {
    }
    EXPECT_TRUE(traced(prefix + "LOKAR_ADD:QVS-EMULATOR"));
    EXPECT_EQ(dlg.m_session.logged_in, 1);
    EXPECT_EQ(dlg.m_session.relogin, 0);
    EXPECT_EQ(dlg.m_session.current_channel, 2);
    EXPECT_EQ(dlg.m_session.address, "127.0.0.1");
    EXPECT_EQ(dlg.item_text(1009), "127.0.0.1");
    EXPECT_EQ(dlg.m_session.port, static_cast<unsigned>(camera.port()));
    EXPECT_EQ(dlg.m_session.serial, qvs::emulator::device_identity{}.serial);
    EXPECT_TRUE(ui.transcript().empty());
    CorrectionSettings saved;
    ASSERT_TRUE(ReadCorrectionSettings(ConfigIniPath(), saved));
    EXPECT_EQ(saved.address, "127.0.0.1");

    // A stranger's hello, change and bye are traced and touch nothing.
    const std::size_t now = camera.count_calls("login");
    auto a = stranger("stranger");
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, a));
    a.fields["name"] = "renamed";
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, a));
    a.hello = false;
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, a));
    ASSERT_TRUE(wait_for([&] { return traced(prefix + "LOKAR_DEC:renamed"); }, 5000));
    EXPECT_TRUE(traced(prefix + "LOKAR_ADD:stranger"));
    EXPECT_TRUE(traced(prefix + "LOKAR_UPDATE"));
    EXPECT_EQ(camera.count_calls("login"), now);
    EXPECT_EQ(dlg.m_play.playing, 1);
    EXPECT_EQ(dlg.m_session.logged_in, 1);
    EXPECT_EQ(dlg.m_session.address, "127.0.0.1");
    EXPECT_EQ(dlg.m_session.serial, qvs::emulator::device_identity{}.serial);
    EXPECT_TRUE(ui.transcript().empty());
    dlg.OnClose();
    EXPECT_FALSE(theApp.m_discovery.IsStarted());
}

// The correction window offers discovery in the Chinese interface the command line asks for
// ("--chinese"): its Refresh button shows and starts the listener, and the camera's hello logs the
// window in afresh. A Chinese system language alone keeps the button hidden, as before.
TEST_F(correction_discovery_test, the_chinese_interface_shows_refresh_and_listens) {
    theApp.m_bChineseInterface = true;
    CMiradelDlg dlg;
    log_in_three_channel(dlg);
    theApp.m_bChineseInterface = false;
    EXPECT_EQ(g_nLanguage, 0);
    EXPECT_NE(dlg.item_text(1013), "Log out") << "Chinese captions";
    ASSERT_TRUE(dlg.is_item_visible(cor_refresh));
    ASSERT_TRUE(dlg.is_item_enabled(cor_refresh));
    spill(DiscoveryIniPath(), std::to_string(udp_port) + "\n");
    ASSERT_TRUE(qvs::ui::driver(dlg).click(cor_refresh));
    ASSERT_TRUE(theApp.m_discovery.IsStarted());
    EXPECT_EQ(LOKAR_ListenPort(), udp_port);
    const std::size_t logins = camera.count_calls("login");
    camera.set_discovery_port(udp_port);
    EXPECT_TRUE(wait_for([&] { return camera.count_calls("login") > logins && dlg.m_play.playing; }, 5000));
    dlg.OnClose();
    g_nLanguage = 1;
}

TEST_F(correction_discovery_test, every_event_kind_has_its_trace) {
    CMiradelDlg dlg;
    point_settings_at_camera();
    open(dlg);
    const std::string prefix = "[" + dlg.window_text() + "]";
    const std::pair<std::uint32_t, std::string> kinds[] = {
        {2, "LOKAR_UPDATE"},     {3, "LOKAR_DEC:cam"},           {4, "LOKAR_RESTART"},
        {5, "LOKAR_UPDATEFAIL"}, {77, "LOKAR:unknow result!\n"}, {1, "LOKAR_ADD:cam"}};
    for (const auto& k : kinds) {
        LOKAR_DEVICE_INFO d{};
        std::strcpy(d.szDeviceName, "cam");
        std::strcpy(d.szSerialNumber, "S1");
        d.dwEvent = k.first;
        DiscoveryDeviceBlock b;
        FillDiscoveryBlock(d, b);
        EXPECT_EQ(dlg.dispatch_message(WM_DISCOVERY_DEVICE, reinterpret_cast<std::uintptr_t>(&b), 0), 0);
        EXPECT_TRUE(traced(prefix + k.second)) << k.first;
    }
    EXPECT_EQ(camera.count_calls("login"), 0u) << "not logged in: no device of a login to return";
    EXPECT_TRUE(ui.transcript().empty());
}

TEST_F(correction_discovery_test, closing_while_the_listener_waits_on_the_window) {
    auto dlg = std::make_unique<CMiradelDlg>();
    start_discovery(*dlg);
    // Nobody serves the window now: the listener's message waits until the close serves it.
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, stranger("late")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dlg->OnClose();
    EXPECT_FALSE(theApp.m_discovery.IsStarted());
    EXPECT_EQ(LOKAR_Stop(), 0) << "the listener has ended";
    EXPECT_EQ(g_hCorrectionWnd, nullptr);
    EXPECT_EQ(dlg->m_session.logged_in, 0);
    dlg.reset();
}

// Any process can announce the logged-in serial at another address: the stored user name and
// password go there only when the user says yes, and only then does "Config.ini" name it. The
// announcement is a question, never a login again: the camera's own return at its place comes
// after it as a return of its own (a spoofed hello right after the camera's bye once swallowed it).
TEST_F(correction_discovery_test, another_address_is_followed_only_when_the_user_agrees) {
    elsewhere.preset_device_kind(3);
    ASSERT_TRUE(elsewhere.start());
    CMiradelDlg dlg;
    ASSERT_NO_FATAL_FAILURE(start_and_greet(dlg));
    // The real quiet time: the question about the spoofed place does not hold back the return.
    theApp.m_discovery.SetReturnQuiet(DiscoverySession::kReturnQuiet);
    const std::string prefix = "[" + dlg.window_text() + "]";
    const std::string settings = login_settings();
    const unsigned moved_port = static_cast<unsigned>(elsewhere.port());
    const std::string question = FormatUiText<ui_text::device_moved_question>(
        qvs::emulator::device_identity{}.serial.c_str(), "127.0.0.1", moved_port);

    // No: nothing logs in anywhere, nothing is sent elsewhere, the settings as they were.
    std::size_t logins = camera.count_calls("login");
    ui.answer_message_box(qvs::ui::id_no);
    ASSERT_TRUE(bye_and_hello(own_device(elsewhere.port())));
    ASSERT_TRUE(wait_for([&] { return ui.transcript().size() == 1; }, 5000));
    // A stranger's hello after it: once it is traced, the spoof's event has been handled whole.
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, stranger("after the spoof")));
    ASSERT_TRUE(wait_for([&] { return traced(prefix + "LOKAR_ADD:after the spoof"); }, 5000));
    while (ui.pump()) {
    }
    auto boxes = ui.transcript();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_EQ(boxes[0].type, qvs::ui::mb_yes_no | qvs::ui::mb_icon_question);
    EXPECT_EQ(camera.count_calls("login"), logins) << "no login again for a spoofed place";
    EXPECT_EQ(elsewhere.count_calls("login"), 0u);
    EXPECT_EQ(elsewhere.session_count(), 0);
    EXPECT_EQ(dlg.m_session.port, static_cast<unsigned>(camera.port()));
    EXPECT_EQ(login_settings(), settings);
    // The camera's own hello, with the spoof still listed: its return, and the window logs in there.
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, own_device(camera.port())));
    ASSERT_TRUE(wait_for([&] { return camera.count_calls("login") > logins && dlg.m_play.playing; }, 5000));
    while (ui.pump()) {
    }
    EXPECT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(dlg.m_session.logged_in, 1);
    EXPECT_EQ(dlg.m_session.port, static_cast<unsigned>(camera.port()));
    EXPECT_EQ(login_settings(), settings);
    theApp.m_discovery.SetReturnQuiet(std::chrono::milliseconds(0));

    // An announcement that names no address a login can go to is not offered at all, and logs in
    // nowhere.
    ui.clear_transcript();
    logins = camera.count_calls("login");
    auto odd = own_device(70000);
    ASSERT_TRUE(bye_and_hello(odd));
    auto sentinel = stranger("after the odd one");
    sentinel.fields["serial"] = "SOMEONE-ELSE-2";
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, sentinel));
    ASSERT_TRUE(wait_for([&] { return traced(prefix + "LOKAR_ADD:after the odd one"); }, 5000));
    while (ui.pump()) {
    }
    EXPECT_TRUE(ui.transcript().empty());
    EXPECT_EQ(camera.count_calls("login"), logins);
    EXPECT_EQ(elsewhere.count_calls("login"), 0u);
    EXPECT_EQ(login_settings(), settings);

    // Yes: the window logs in at the new address and keeps it.
    ui.clear_transcript();
    ui.answer_message_box(qvs::ui::id_yes);
    ASSERT_TRUE(bye_and_hello(own_device(elsewhere.port())));
    ASSERT_TRUE(wait_for([&] { return elsewhere.count_calls("login") > 0 && dlg.m_play.playing; }, 5000));
    while (ui.pump()) {
    }
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(ui.transcript()[0].text, question);
    EXPECT_EQ(dlg.m_session.logged_in, 1);
    EXPECT_EQ(dlg.m_session.port, moved_port);
    EXPECT_EQ(login_settings(), "127.0.0.1:" + std::to_string(moved_port) + " admin/admin12345");
    dlg.OnClose();
}

// Announcements of the camera's serial elsewhere as fast as anyone can send them: while the question
// whether to follow it is up they wait, and after the answer they are repeats, dropped; nor does the
// camera itself, gone and back again at once, make the window log in again and again. The question
// does not count as the camera's return: the camera's own return logs in once.
TEST_F(correction_discovery_test, repeated_returns_ask_once_and_log_in_once) {
    elsewhere.preset_device_kind(3);
    ASSERT_TRUE(elsewhere.start());
    CMiradelDlg dlg;
    ASSERT_NO_FATAL_FAILURE(start_and_greet(dlg));
    theApp.m_discovery.SetReturnQuiet(DiscoverySession::kReturnQuiet);
    const std::string prefix = "[" + dlg.window_text() + "]";
    const std::size_t logins = camera.count_calls("login");
    ui.while_next_box_open([&] {
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(bye_and_hello(own_device(elsewhere.port())));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    ui.answer_message_box(qvs::ui::id_no);
    ASSERT_TRUE(bye_and_hello(own_device(elsewhere.port())));
    ASSERT_TRUE(wait_for([&] { return trace_count(prefix + "LOKAR_ADD:QVS-EMULATOR") >= 7; }, 5000));
    EXPECT_EQ(camera.count_calls("login"), logins) << "a No logs in nowhere";
    // The camera itself, ten times gone and back at its own place.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(bye_and_hello(own_device(camera.port())));
    ASSERT_TRUE(wait_for([&] { return trace_count(prefix + "LOKAR_ADD:QVS-EMULATOR") >= 17; }, 5000));
    ASSERT_TRUE(wait_for([&] { return camera.count_calls("login") > logins && dlg.m_play.playing; }, 5000));
    while (ui.pump()) {
    }
    EXPECT_EQ(ui.transcript().size(), 1u) << "one question";
    EXPECT_EQ(camera.count_calls("login"), logins + 1) << "one login again, where the user chose";
    EXPECT_EQ(elsewhere.count_calls("login"), 0u);
    EXPECT_EQ(trace_count(prefix + "LOKAR_ADD: too soon after the last return, ignored"), 14u);
    EXPECT_EQ(dlg.m_session.logged_in, 1);
    dlg.OnClose();
}

// A follow that fails keeps the place that worked, in the window and in "Config.ini"; after the
// user logs out, the camera's return logs nobody in until the user logs in again.
TEST_F(correction_discovery_test, a_failed_follow_and_a_log_out_keep_what_the_user_chose) {
    CMiradelDlg dlg;
    ASSERT_NO_FATAL_FAILURE(start_and_greet(dlg));
    const std::string settings = login_settings();
    const int nobody = free_loopback_port(SOCK_STREAM);  // no camera listens there
    ASSERT_GT(nobody, 0);
    ui.answer_message_box(qvs::ui::id_yes);
    ASSERT_TRUE(bye_and_hello(own_device(nobody)));
    ASSERT_TRUE(wait_for([&] { return ui.transcript().size() >= 2; }, 15000));  // the question, the failure
    while (ui.pump()) {
    }
    EXPECT_EQ(dlg.m_session.logged_in, 0);
    EXPECT_EQ(dlg.m_session.port, static_cast<unsigned>(camera.port()));
    EXPECT_EQ(dlg.item_text(1010), std::to_string(camera.port()));
    EXPECT_EQ(dlg.m_session.serial, qvs::emulator::device_identity{}.serial);
    EXPECT_EQ(login_settings(), settings);

    // Logged in again by the user, then out: the camera's return is only traced.
    qvs::ui::driver user(dlg);
    ui.clear_transcript();
    ASSERT_TRUE(user.click(1013));
    ASSERT_EQ(dlg.m_session.logged_in, 1);
    ASSERT_TRUE(user.click(1013));
    ASSERT_EQ(dlg.m_session.logged_in, 0);
    const std::size_t now = camera.count_calls("login");
    const std::string prefix = "[" + dlg.window_text() + "]";
    const std::size_t added = trace_count(prefix + "LOKAR_ADD:QVS-EMULATOR");
    ASSERT_TRUE(bye_and_hello(own_device(camera.port())));
    ASSERT_TRUE(wait_for([&] { return trace_count(prefix + "LOKAR_ADD:QVS-EMULATOR") > added; }, 5000));
    while (ui.pump()) {
    }
    EXPECT_EQ(camera.count_calls("login"), now);
    EXPECT_EQ(dlg.m_session.logged_in, 0);
    // The user's login ends that: the next return logs in again.
    ASSERT_TRUE(user.click(1013));
    ASSERT_EQ(dlg.m_session.logged_in, 1);
    const std::size_t after = camera.count_calls("login");
    ASSERT_TRUE(bye_and_hello(own_device(camera.port())));
    ASSERT_TRUE(wait_for([&] { return camera.count_calls("login") > after && dlg.m_play.playing; }, 5000));
    EXPECT_TRUE(ui.transcript().empty());
    dlg.OnClose();
}

// More strangers than the discovery table holds do not push the logged-in camera out of it: its
// next hello is no news and nothing logs in again.
TEST_F(correction_discovery_test, a_flood_of_strangers_leaves_the_camera_listed) {
    CMiradelDlg dlg;
    ASSERT_NO_FATAL_FAILURE(start_and_greet(dlg));
    const std::string prefix = "[" + dlg.window_text() + "]";
    const std::size_t logins = camera.count_calls("login");
    for (int i = 0; i < 300; ++i) {
        auto a = stranger("stranger-" + std::to_string(i));
        a.fields["serial"] = "STRANGER-" + std::to_string(i);
        ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, a));
        ASSERT_TRUE(wait_for([&] { return traced(prefix + "LOKAR_ADD:stranger-" + std::to_string(i)); }, 5000)) << i;
    }
    camera.set_discovery_port(udp_port);  // the running camera says hello again
    ASSERT_TRUE(qvs::lokar::send_announcement(udp_port, stranger("last")));
    ASSERT_TRUE(wait_for([&] { return traced(prefix + "LOKAR_ADD:last"); }, 5000));
    while (ui.pump()) {
    }
    EXPECT_EQ(trace_count(prefix + "LOKAR_ADD:QVS-EMULATOR"), 1u) << "the greeting only";
    EXPECT_EQ(camera.count_calls("login"), logins);
    EXPECT_EQ(dlg.m_session.logged_in, 1);
    EXPECT_EQ(dlg.m_play.playing, 1);
    dlg.OnClose();
}

// The camera's bye and hello while a job works on the login: the job keeps its session, and the
// window logs in again once the job has ended.
TEST_F(correction_discovery_test, the_camera_back_during_a_job_logs_in_after_it) {
    CMiradelDlg dlg;
    ASSERT_NO_FATAL_FAILURE(start_and_greet(dlg));
    const std::string prefix = "[" + dlg.window_text() + "]";
    const std::size_t logins = camera.count_calls("login");
    const std::int32_t login_id = dlg.m_session.device.lLoginID;
    const std::size_t added = trace_count(prefix + "LOKAR_ADD:QVS-EMULATOR");
    std::atomic<bool> job_done{false};
    ASSERT_TRUE(qvs::ui::start_worker([&] {
        while (!job_done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    ASSERT_TRUE(bye_and_hello(own_device(camera.port())));
    ASSERT_TRUE(wait_for([&] { return traced(prefix + "LOKAR_ADD: login again after the running job"); }, 5000));
    wait_for([] { return false; }, 700);  // the event is handed again meanwhile
    EXPECT_EQ(camera.count_calls("login"), logins);
    EXPECT_EQ(dlg.m_session.device.lLoginID, login_id);
    EXPECT_EQ(dlg.m_session.logged_in, 1);
    job_done = true;
    ASSERT_TRUE(wait_for([&] { return camera.count_calls("login") > logins && dlg.m_play.playing; }, 5000));
    EXPECT_EQ(qvs::ui::running_workers(), 0);
    EXPECT_EQ(trace_count(prefix + "LOKAR_ADD:QVS-EMULATOR"), added + 1) << "traced once however often handed";
    EXPECT_TRUE(ui.transcript().empty());
    dlg.OnClose();
}

}  // namespace
