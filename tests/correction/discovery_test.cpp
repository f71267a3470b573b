// Discovery in the correction window: the camera's own hello logs the window in afresh with live
// view running again, a stranger's is only traced, every other event kind is traced, and a close
// while the listener waits on the window ends discovery without a deadlock.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "announcement.h"
#include "correction_fixture.h"
#include "discovery_block.h"
#include "discovery_session.h"
#include "lokar.h"
#include "trevasc_app.h"
#include "qvsp_dlg.h"
#include "free_port.h"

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
    }
    void TearDown() override {
        camera.set_discovery_port(0);
        correction_fixture::TearDown();
    }

    bool traced(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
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

    static constexpr int cor_refresh = 1007;
};

TEST_F(correction_discovery_test, own_device_hello_logs_in_afresh_and_live_view_runs_again) {
    CMiradelDlg dlg;
    start_discovery(dlg);
    ASSERT_EQ(dlg.m_bPlaying, 1);
    const std::size_t logins = camera.count_calls("login");
    const std::string prefix = "[" + dlg.window_text() + "]";
    // The address and port of the announcement are used, not the edit fields.
    dlg.user_set_text(1009, "127.0.0.2");  // loopback, but not where the camera listens
    camera.set_discovery_port(udp_port);   // the running camera says hello
    ASSERT_TRUE(wait_for([&] { return camera.count_calls("login") > logins && dlg.m_bPlaying; }, 5000));
    while (ui.pump()) {
    }
    EXPECT_TRUE(traced(prefix + "LOKAR_ADD:QVS-EMULATOR"));
    EXPECT_EQ(dlg.m_bLogin, 1);
    EXPECT_EQ(dlg.m_bRelogin, 0);
    EXPECT_EQ(dlg.m_nCurChannel, 2);
    EXPECT_EQ(dlg.m_strIP, "127.0.0.1");
    EXPECT_EQ(dlg.item_text(1009), "127.0.0.1");
    EXPECT_EQ(dlg.m_nPort, static_cast<unsigned>(camera.port()));
    EXPECT_EQ(dlg.m_strSerial, qvs::emulator::device_identity{}.serial);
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
    EXPECT_EQ(dlg.m_bPlaying, 1);
    EXPECT_EQ(dlg.m_bLogin, 1);
    EXPECT_EQ(dlg.m_strIP, "127.0.0.1");
    EXPECT_EQ(dlg.m_strSerial, qvs::emulator::device_identity{}.serial);
    EXPECT_TRUE(ui.transcript().empty());
    dlg.OnClose();
    EXPECT_FALSE(theApp.m_discovery.IsStarted());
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
    EXPECT_EQ(dlg->m_bLogin, 0);
    dlg.reset();
}

}  // namespace
