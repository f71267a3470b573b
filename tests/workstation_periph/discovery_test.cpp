// Device discovery: the listener's events from announcements, the device block the callback
// hands on, the main window's fresh login when its own device comes back (not when a flood of
// strangers passes, and only after a running capture), a window closed while the listener waits
// on it, and the device's web page.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "announcement.h"
#include "discovery_block.h"
#include "discovery_session.h"
#include "lokar.h"
#include "trevasc_app.h"
#include "periph_fixture.h"
#include "ui_text_format.h"
#include "url_opener.h"
#include "work_user.h"
#include "free_port.h"

namespace {

using namespace std::chrono_literals;

qvs::lokar::announcement device(const std::string& serial, const std::string& name) {
    qvs::lokar::announcement a;
    a.fields["serial"] = serial;
    a.fields["name"] = name;
    a.fields["address"] = "127.0.0.1";
    a.fields["sdk_port"] = "8000";
    return a;
}

// Events the library raised, collected from its thread.
struct event_log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint32_t, std::string>> events;  // event, serial

    static void callback(const LOKAR_DEVICE_INFO* d, void* user) {
        auto* self = static_cast<event_log*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.emplace_back(d->dwEvent, d->szSerialNumber);
        self->changed.notify_all();
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 3000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return events.size() >= count; });
    }
};

TEST(lokar, events_follow_the_announcements) {
    LOKAR_SetListenPort(0);
    event_log log;
    ASSERT_NE(LOKAR_Start_V30(&event_log::callback, &log, nullptr), 0);
    EXPECT_EQ(LOKAR_Start_V30(&event_log::callback, &log, nullptr), 0) << "one listener at a time";
    const int port = LOKAR_ListenPort();
    ASSERT_GT(port, 0);

    auto a = device("S1", "first");
    ASSERT_TRUE(qvs::lokar::send_announcement(port, a));
    ASSERT_TRUE(log.wait_for(1));
    ASSERT_TRUE(qvs::lokar::send_announcement(port, a));  // a repeat raises nothing
    a.fields["name"] = "renamed";
    ASSERT_TRUE(qvs::lokar::send_announcement(port, a));
    ASSERT_TRUE(log.wait_for(2));
    a.hello = false;
    ASSERT_TRUE(qvs::lokar::send_announcement(port, a));
    ASSERT_TRUE(log.wait_for(3));
    a.hello = true;
    ASSERT_TRUE(qvs::lokar::send_announcement(port, a));  // returning
    ASSERT_TRUE(log.wait_for(4));
    // Not an announcement, or one without a serial: ignored.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const char* junk : {"hello", "LOKAR/1 hello\nname=x\n"})
        ::sendto(s, junk, std::strlen(junk), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    // A device with a lifetime that is not heard again times out.
    auto brief = device("S2", "brief");
    brief.fields["lifetime_ms"] = "100";
    ASSERT_TRUE(qvs::lokar::send_announcement(port, brief));
    ASSERT_TRUE(log.wait_for(6));
    EXPECT_EQ(LOKAR_Stop(), 1);
    EXPECT_EQ(LOKAR_Stop(), 0);
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {LOKAR_EVENT_ADD, "S1"}, {LOKAR_EVENT_UPDATE, "S1"}, {LOKAR_EVENT_REMOVE, "S1"},
        {LOKAR_EVENT_ADD, "S1"}, {LOKAR_EVENT_ADD, "S2"},    {LOKAR_EVENT_REMOVE, "S2"}};
    EXPECT_EQ(log.events, expected);
}

// Receivers keep the serial as a C string: hellos of "REAL-CAMERA\0<n>" were ten new devices to the
// listener and ten returns of the logged-in camera to the windows. A field holding a zero byte or
// another control character refuses the whole announcement, and so does a serial longer than its
// record's field (which would be cut to another device's serial on the way).
TEST(lokar, announcements_with_control_characters_are_refused) {
    const std::string zero(1, '\0');
    struct {
        const char* what;
        std::string key, value;
    } refused[] = {
        {"zero byte in the serial", "serial", "REAL-CAMERA" + zero + "1"},
        {"zero byte ending the serial", "serial", "REAL-CAMERA" + zero},
        {"tab in the serial", "serial", "REAL\tCAMERA"},
        {"escape in the name", "name", "cam\x1b[2J"},
        {"zero byte in the address", "address", "127.0.0.1" + zero + "evil"},
        {"DEL in the port", "sdk_port", "80\x7f"},
        {"carriage return inside a line", "version", "1\r2"},
        {"zero byte in a key", "na" + zero + "me", "x"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string datagram = "LOKAR/1 hello\nserial=S\n" + c.key + "=" + c.value + "\n";
        EXPECT_FALSE(qvs::lokar::parse_announcement(datagram).has_value());
    }
    // UTF-8 names and a CR LF line end are no control characters.
    const auto good = qvs::lokar::parse_announcement("LOKAR/1 hello\r\nserial=S\r\nname=\xE7\x9B\xB8\xE6\x9C\xBA\r\n");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->field("name"), "\xE7\x9B\xB8\xE6\x9C\xBA");

    LOKAR_SetListenPort(0);
    event_log log;
    ASSERT_NE(LOKAR_Start_V30(&event_log::callback, &log, nullptr), 0);
    const int port = LOKAR_ListenPort();
    ASSERT_TRUE(qvs::lokar::send_announcement(port, device("REAL-CAMERA", "real")));
    ASSERT_TRUE(log.wait_for(1));
    for (int n = 0; n < 10; ++n) {
        auto spoof = device("REAL-CAMERA" + zero + std::to_string(n), "spoof");
        spoof.fields["sdk_port"] = std::to_string(9000 + n);
        ASSERT_TRUE(qvs::lokar::send_announcement(port, spoof));
    }
    // 47 bytes fill the record's field; 48 would be cut.
    const std::string longest = "REAL-CAMERA" + std::string(36, 'x');
    ASSERT_TRUE(qvs::lokar::send_announcement(port, device(longest + "y", "too long")));
    ASSERT_TRUE(qvs::lokar::send_announcement(port, device(longest, "longest")));
    ASSERT_TRUE(qvs::lokar::send_announcement(port, device("OTHER", "the last")));
    ASSERT_TRUE(log.wait_for(3));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LOKAR_Stop(), 1);
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {LOKAR_EVENT_ADD, "REAL-CAMERA"}, {LOKAR_EVENT_ADD, longest}, {LOKAR_EVENT_ADD, "OTHER"}};
    EXPECT_EQ(log.events, expected);
}

// Anyone can announce the camera's serial. A spoofed hello right after the camera's bye once took
// the camera's entry: the camera's own hellos were mere updates from then on, and the spoof, kept
// with the camera's serial, never went. Each place a serial is announced at is an entry of its own:
// the spoof is added at its place, the camera's return at its own, and a spoof without a lifetime
// is forgotten when unheard like any stranger, while the camera kept at its place is not.
TEST(lokar, a_spoofed_hello_after_the_bye_neither_hides_the_return_nor_stays) {
    LOKAR_SetListenPort(0);
    LOKAR_KeepDevice("CAMERA", "127.0.0.1", 8000);
    event_log log;
    ASSERT_NE(LOKAR_Start_V30(&event_log::callback, &log, nullptr), 0);
    const int port = LOKAR_ListenPort();
    auto camera = device("CAMERA", "camera");
    auto spoof = device("CAMERA", "spoof");
    spoof.fields["address"] = "127.0.0.9";
    spoof.fields["sdk_port"] = "1";
    auto send = [&](qvs::lokar::announcement a, bool hello) {
        a.hello = hello;
        return qvs::lokar::send_announcement(port, a);
    };
    ASSERT_TRUE(send(camera, true));
    ASSERT_TRUE(send(camera, false));  // the camera restarts
    ASSERT_TRUE(send(spoof, true));    // first after the bye
    ASSERT_TRUE(send(camera, true));   // the camera back
    ASSERT_TRUE(send(spoof, true));    // both say hello again: repeats, no news
    ASSERT_TRUE(send(camera, true));
    ASSERT_TRUE(qvs::lokar::send_announcement(port, device("SENTINEL", "sentinel")));
    ASSERT_TRUE(log.wait_for(5));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        const std::vector<std::pair<std::uint32_t, std::string>> expected = {{LOKAR_EVENT_ADD, "CAMERA"},
                                                                             {LOKAR_EVENT_REMOVE, "CAMERA"},
                                                                             {LOKAR_EVENT_ADD, "CAMERA"},
                                                                             {LOKAR_EVENT_ADD, "CAMERA"},
                                                                             {LOKAR_EVENT_ADD, "SENTINEL"}};
        EXPECT_EQ(log.events, expected);
        log.events.clear();
    }
    // Unheard past the (shortened) limit, the spoof is forgotten: its next hello is new again. The
    // camera at its kept place is not, though it has no lifetime either.
    LOKAR_SetForgetUnheard(100);
    const auto until = std::chrono::steady_clock::now() + 5s;
    bool added_again = false;
    while (!added_again && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(send(spoof, true));
        added_again = log.wait_for(1, 300ms);  // longer than the limit between two hellos
    }
    LOKAR_SetForgetUnheard(0);
    EXPECT_TRUE(added_again) << "the spoof stayed";
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.events, (std::vector<std::pair<std::uint32_t, std::string>>{{LOKAR_EVENT_ADD, "CAMERA"}}));
        log.events.clear();
    }
    ASSERT_TRUE(send(camera, true));
    ASSERT_TRUE(qvs::lokar::send_announcement(port, device("SENTINEL-2", "sentinel")));
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(LOKAR_Stop(), 1);
    LOKAR_KeepDevice(nullptr, nullptr, 0);
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {{LOKAR_EVENT_ADD, "SENTINEL-2"}};
    EXPECT_EQ(log.events, expected) << "the kept camera is no news";
}

TEST(discovery_block, copies_every_field_bounded) {
    LOKAR_DEVICE_INFO d;
    std::memset(&d, 'x', sizeof d);  // no text is terminated inside its field
    d.dwSdkPort = 8000;
    d.dwHttpPort = 80;
    d.dwChannels = 4;
    d.dwLifetimeMs = 7;
    d.dwEvent = LOKAR_EVENT_REMOVE;
    d.byActivated = 1;
    d.byDhcp = 2;
    d.byIPv6Prefix = 3;
    d.byWorkMode = 4;
    d.wHttpPort = 81;
    d.wSdkPort = 8001;
    d.wChannels = 5;
    DiscoveryDeviceBlock b;
    FillDiscoveryBlock(d, b);
    const auto* raw = reinterpret_cast<const unsigned char*>(&b);
    // Texts: destination offset, source width, destination width.
    const int texts[][3] = {{0, 12, 64},   {64, 48, 64},  {128, 20, 64}, {192, 16, 64}, {256, 16, 64},
                            {320, 48, 64}, {384, 48, 64}, {448, 48, 64}, {528, 24, 24}, {552, 24, 24},
                            {576, 16, 16}, {592, 46, 46}, {638, 46, 46}, {692, 16, 16}};
    for (const auto& t : texts) {
        const int n = std::min(t[1], t[2] - 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + t[0])), std::string(n, 'x')) << t[0];
    }
    auto u32 = [&](int off) {
        std::uint32_t v;
        std::memcpy(&v, raw + off, 4);
        return v;
    };
    auto u16 = [&](int off) {
        std::uint16_t v;
        std::memcpy(&v, raw + off, 2);
        return v;
    };
    EXPECT_EQ(u32(512), 8000u);
    EXPECT_EQ(u32(516), 80u);
    EXPECT_EQ(u32(520), 4u);
    EXPECT_EQ(u32(524), 7u);
    EXPECT_EQ(u32(712), static_cast<std::uint32_t>(LOKAR_EVENT_REMOVE));
    EXPECT_EQ((std::vector<int>{raw[684], raw[685], raw[686], raw[687]}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(u16(688), 81);
    EXPECT_EQ(u16(690), 8001);
    EXPECT_EQ(u16(708), 5);
}

class discovery_window_test : public periph_fixture {
protected:
    void SetUp() override {
        periph_fixture::SetUp();
        port_ = free_loopback_port(SOCK_DGRAM);
        ASSERT_GT(port_, 0);
        // The camera returns here sooner than a real one restarts.
        theApp.m_discovery.SetReturnQuiet(0ms);
    }

    void TearDown() override {
        theApp.m_discovery.SetReturnQuiet(DiscoverySession::kReturnQuiet);
        SetUrlOpener(nullptr);
        periph_fixture::TearDown();
    }

    // Opens the Chinese window, logs in and starts discovery on the test's port.
    void start_discovery() {
        ASSERT_NO_FATAL_FAILURE(open_and_login(0));
        std::ofstream(DiscoveryIniPath()) << port_ << "\n";
        ASSERT_TRUE(dlg_->is_item_visible(res::idc_refresh_discovery));
        ASSERT_TRUE(qvs::ui::driver(*dlg_).click(res::idc_refresh_discovery));
        ASSERT_TRUE(theApp.m_discovery.IsStarted());
        EXPECT_TRUE(dlg_->is_item_enabled(res::idc_refresh_discovery));
        emu_.set_discovery_port(port_);
    }

    bool traced(const std::string& event) const { return debug_has("[" + dlg_->window_text() + "]" + event); }
    std::size_t trace_count(const std::string& event) const {
        const auto lines = debug_lines();
        return static_cast<std::size_t>(
            std::count(lines.begin(), lines.end(), "[" + dlg_->window_text() + "]" + event));
    }

    // Discovery started and the camera's greeting handled (the window logs in afresh).
    void start_and_greet() {
        ASSERT_NO_FATAL_FAILURE(start_discovery());
        ASSERT_TRUE(ui_.pump_until([&] { return emu_.count_calls("login") > 0; }, 5000));
        while (ui_.pump()) {
        }
        ASSERT_EQ(dlg_->m_bLoggedIn, 1);
        ui_.clear_transcript();
    }

    int port_ = 0;
};

TEST_F(discovery_window_test, english_window_offers_neither_button) {
    ASSERT_NO_FATAL_FAILURE(open_and_login(1));
    EXPECT_FALSE(dlg_->is_item_visible(res::idc_refresh_discovery));
    EXPECT_FALSE(dlg_->is_item_visible(res::idc_open_browser));
    EXPECT_FALSE(theApp.m_discovery.IsStarted());
}

TEST_F(discovery_window_test, reboot_gives_bye_hello_and_a_fresh_login) {
    start_discovery();
    // The emulator greets the new listener: its own device, so the window logs in afresh.
    ASSERT_TRUE(ui_.pump_until([&] { return emu_.count_calls("login") > 0; }, 5000));
    EXPECT_TRUE(traced("LOKAR_ADD:QVS-EMULATOR"));
    while (ui_.pump()) {
    }
    emu_.set_reboot_down_time(300);
    const std::size_t logins = emu_.count_calls("login");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        debug_.clear();
    }
    ASSERT_TRUE(ORV_RebootDVR(g_DeviceSession.lLoginID));
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_DEC:QVS-EMULATOR"); }, 5000));
    ASSERT_TRUE(ui_.pump_until([&] { return emu_.count_calls("login") > logins; }, 5000));
    EXPECT_TRUE(traced("LOKAR_ADD:QVS-EMULATOR"));
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
    EXPECT_GE(g_DeviceSession.lLoginID, 0);
    EXPECT_EQ(dlg_->m_bPreviewing, 0) << "the re-login leaves the previews stopped";
    EXPECT_TRUE(boxes().empty());
}

// The camera restarts and a spoofed hello of its serial at another port comes first, while the
// camera is still down. That hello once made the window log in at once (and fail), and the
// camera's own hellos after it were mere updates, so its return was never seen. Now the spoof is
// a question (No here), and the camera's own hello at the login's place is its return: the window
// logs in again once, with the real quiet time between returns.
TEST_F(discovery_window_test, a_spoofed_hello_after_the_bye_is_a_question_and_the_return_logs_in) {
    ASSERT_NO_FATAL_FAILURE(start_and_greet());
    theApp.m_discovery.SetReturnQuiet(DiscoverySession::kReturnQuiet);
    const int spoof_port = free_loopback_port(SOCK_STREAM);
    ASSERT_GT(spoof_port, 0);
    auto spoof = device(qvs::emulator::device_identity{}.serial, "spoof");
    spoof.fields["sdk_port"] = std::to_string(spoof_port);
    const std::string question = FormatUiText<ui_text::device_moved_question>(
        qvs::emulator::device_identity{}.serial.c_str(), "127.0.0.1", static_cast<unsigned>(spoof_port));
    emu_.set_reboot_down_time(1500);
    const std::size_t logins = emu_.count_calls("login");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        debug_.clear();
    }
    ui_.answer_message_box(qvs::ui::id_no);
    ASSERT_TRUE(ORV_RebootDVR(g_DeviceSession.lLoginID));
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_DEC:QVS-EMULATOR"); }, 5000));
    ASSERT_TRUE(qvs::lokar::send_announcement(port_, spoof));
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_ADD:spoof"); }, 5000));
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_ADD:QVS-EMULATOR"); }, 10000)) << "the camera's return";
    ASSERT_TRUE(ui_.pump_until([&] { return emu_.count_calls("login") > logins; }, 5000));
    while (ui_.pump()) {
    }
    EXPECT_EQ(boxes(), std::vector<std::string>{question});
    EXPECT_EQ(emu_.count_calls("login"), logins + 1) << "one login, after the camera was back";
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
    EXPECT_EQ(dlg_->m_nPort, emu_.port());
    EXPECT_FALSE(traced("LOKAR_UPDATE"));

    // Yes to a camera of the serial announced at another port: the window logs in there and
    // keeps it; a Yes to a place where no camera answers goes back to where it logged in before.
    qvs::emulator::camera_emulator elsewhere;
    ASSERT_TRUE(elsewhere.start());
    theApp.m_discovery.SetReturnQuiet(0ms);
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "a camera answers there" : "nobody answers there");
        const int before_port = dlg_->m_nPort;
        const int there = answering ? elsewhere.port() : free_loopback_port(SOCK_STREAM);
        auto moved = device(qvs::emulator::device_identity{}.serial, "moved");
        moved.fields["sdk_port"] = std::to_string(there);
        ui_.clear_transcript();
        ui_.answer_message_box(qvs::ui::id_yes);
        moved.hello = false;
        ASSERT_TRUE(qvs::lokar::send_announcement(port_, moved));
        moved.hello = true;
        ASSERT_TRUE(qvs::lokar::send_announcement(port_, moved));
        ASSERT_TRUE(ui_.pump_until([&] { return !boxes().empty() && boxes().size() >= (answering ? 1u : 2u); }, 15000));
        while (ui_.pump()) {
        }
        EXPECT_EQ(boxes()[0],
                  FormatUiText<ui_text::device_moved_question>(qvs::emulator::device_identity{}.serial.c_str(),
                                                               "127.0.0.1", static_cast<unsigned>(there)));
        EXPECT_EQ(dlg_->m_bLoggedIn, answering ? 1 : 0) << ::testing::PrintToString(boxes());
        EXPECT_EQ(dlg_->m_nPort, answering ? there : before_port);
        if (answering) {
            EXPECT_EQ(elsewhere.count_calls("login"), 1u);
        }
    }
}

TEST_F(discovery_window_test, another_device_is_not_logged_in_to) {
    start_discovery();
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_ADD:QVS-EMULATOR"); }, 5000));
    const std::size_t logins = emu_.count_calls("login");
    ASSERT_TRUE(qvs::lokar::send_announcement(port_, device("SOMEONE-ELSE", "stranger")));
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_ADD:stranger"); }, 5000));
    EXPECT_EQ(emu_.count_calls("login"), logins);
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
}

TEST_F(discovery_window_test, closing_while_the_listener_waits_on_the_window) {
    start_discovery();
    // Nobody serves the window now: the listener's message waits until the close serves it.
    ASSERT_TRUE(qvs::lokar::send_announcement(port_, device("SOMEONE-ELSE", "late")));
    std::this_thread::sleep_for(200ms);
    dlg_.reset();
    EXPECT_FALSE(theApp.m_discovery.IsStarted());
    EXPECT_EQ(LOKAR_Stop(), 0) << "the listener has ended";
    EXPECT_EQ(g_hMainWnd.load(), nullptr);
}

TEST_F(discovery_window_test, web_page_address_and_failures) {
    ASSERT_NO_FATAL_FAILURE(open_and_login(0));
    std::vector<std::string> opened;
    bool succeed = true;
    SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return succeed;
    });
    ASSERT_TRUE(qvs::ui::driver(*dlg_).click(res::idc_open_browser));
    ASSERT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:80/dispatch.asp?page=preview.asp[&slice=1]"});
    EXPECT_EQ(opened[0].find("admin"), std::string::npos);
    EXPECT_TRUE(boxes().empty());

    succeed = false;
    ASSERT_TRUE(qvs::ui::driver(*dlg_).click(res::idc_open_browser));
    ASSERT_EQ(boxes(), std::vector<std::string>{GetUiText(200)});
    EXPECT_EQ(ui_.transcript().back().caption, "错误") << "the Chinese window's caption";

    // Logged out with an empty password: asked for the fields, nothing opened.
    qvs::ui::driver(*dlg_).click(res::idc_login);
    qvs::ui::driver(*dlg_).type(res::idc_password, "");
    ASSERT_TRUE(qvs::ui::driver(*dlg_).click(res::idc_open_browser));
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(boxes().back(), GetUiText(199));
}

// The desktop opener gets the address as one argument, however it reads to a shell.
TEST(url_opener, browser_program_receives_the_address_whole) {
    temp_folder dir;
    const std::string script = dir / "browser.sh";
    const std::string out = dir / "args.txt";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out << ".part' && mv '" << out << ".part' '"
                          << out << "'\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const char* saved = std::getenv("BROWSER");
    const std::string saved_value = saved ? saved : "";
    ::setenv("BROWSER", (script + ":other").c_str(), 1);
    const std::string url = "http://10.0.0.1;touch x:80/dispatch.asp?page=preview.asp[&slice=1]";
    EXPECT_TRUE(OpenUrl(url));
    std::string got;
    for (int i = 0; i < 500 && !qvs::os::read_file(out, got); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(got, "1|" + url + "|");
    ::setenv("BROWSER", (dir / "missing-browser").c_str(), 1);
    EXPECT_FALSE(OpenUrl(url));
    if (saved)
        ::setenv("BROWSER", saved_value.c_str(), 1);
    else
        ::unsetenv("BROWSER");
}

// More strangers than the discovery table holds do not push the logged-in camera out of it: its
// next hello is no news and the window does not log out and in.
TEST_F(discovery_window_test, a_flood_of_strangers_leaves_the_camera_listed) {
    ASSERT_NO_FATAL_FAILURE(start_and_greet());
    const std::size_t logins = emu_.count_calls("login");
    for (int i = 0; i < 300; ++i) {
        const std::string name = "stranger-" + std::to_string(i);
        ASSERT_TRUE(qvs::lokar::send_announcement(port_, device("STRANGER-" + std::to_string(i), name)));
        ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_ADD:" + name); }, 5000)) << i;
    }
    emu_.set_discovery_port(port_);  // the running camera says hello again
    ASSERT_TRUE(qvs::lokar::send_announcement(port_, device("SOMEONE-ELSE", "last")));
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_ADD:last"); }, 5000));
    while (ui_.pump()) {
    }
    EXPECT_EQ(trace_count("LOKAR_ADD:QVS-EMULATOR"), 1u) << "the greeting only";
    EXPECT_EQ(emu_.count_calls("login"), logins);
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
}

// The camera's bye and hello while the user page's capture downloads its pictures: the capture
// ends on its own session, and the window logs in again after it.
TEST_F(discovery_window_test, the_camera_back_during_a_capture_logs_in_after_it) {
    ASSERT_NO_FATAL_FAILURE(start_and_greet());
    qvs::os::set_sleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    emu_.set_transfer_script(DEVICE_FILE_PICTURE_ARCHIVE, {{2, 50}});  // the download goes on
    const std::size_t logins = emu_.count_calls("login");
    const std::int32_t login_id = g_DeviceSession.lLoginID;
    ASSERT_TRUE(qvs::ui::driver(*dlg_).select(res::idc_tab, 1));  // the user page, after the factory page
    ASSERT_TRUE(qvs::ui::driver(dlg_->m_pageUser).click(1144));
    ASSERT_EQ(qvs::ui::running_workers(), 1);
    auto own = device(qvs::emulator::device_identity{}.serial, qvs::emulator::device_identity{}.name);
    own.fields["sdk_port"] = std::to_string(emu_.port());
    own.hello = false;
    ASSERT_TRUE(qvs::lokar::send_announcement(port_, own));
    own.hello = true;
    ASSERT_TRUE(qvs::lokar::send_announcement(port_, own));
    ASSERT_TRUE(ui_.pump_until([&] { return traced("LOKAR_ADD: login again after the running job"); }, 5000));
    ui_.pump_until([] { return false; }, 700);  // the event is handed again meanwhile
    EXPECT_EQ(emu_.count_calls("login"), logins);
    EXPECT_EQ(g_DeviceSession.lLoginID, login_id);
    EXPECT_EQ(qvs::ui::running_workers(), 1);

    emu_.set_transfer_script(DEVICE_FILE_PICTURE_ARCHIVE, {{1, 100}});
    ASSERT_TRUE(
        ui_.pump_until([&] { return qvs::ui::running_workers() == 0 && emu_.count_calls("login") > logins; }, 10000));
    while (ui_.pump()) {
    }
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().front(), GetUiText(278)) << "the capture ended on its own session";
    EXPECT_EQ(trace_count("LOKAR_ADD:QVS-EMULATOR"), 2u) << "traced once however often handed";
    EXPECT_EQ(dlg_->m_bLoggedIn, 1);
}

}  // namespace
