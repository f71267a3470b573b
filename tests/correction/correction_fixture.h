// Shared set-up of the correction window tests: a headless backend, the settings files and the
// password key in a folder of the test's own, an emulated camera on loopback whose settings file
// entry points at it, no waiting in the import's pauses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "camera_emulator.h"
#include "correction_settings.h"
#include "file_transfer.h"
#include "login_settings.h"
#include "miradel_dlg.h"
#include "orvenlink/orvenlink.h"
#include "orvenlink/orvenlink_std.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "protect/protect.h"
#include "qvs_ui/headless.h"
#include "ui_string_table.h"

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spill(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The emulator renders a full-size channel picture for each capture; under the thread checker on a
// loaded machine that takes longer than the SDK's default 5 s wait for a reply (a camera takes far
// less). How long a reply may take is no part of the tests that capture: within this scope the
// SDK waits up to a minute, as it may be set to.
struct longer_reply_wait {
    longer_reply_wait() { EXPECT_TRUE(SetSdkReceiveTimeout(60000)); }
    ~longer_reply_wait() { SetSdkReceiveTimeout(0); }  // 0: the default again
    longer_reply_wait(const longer_reply_wait&) = delete;
    longer_reply_wait& operator=(const longer_reply_wait&) = delete;
};

struct correction_fixture : ::testing::Test {
    qvs::ui::headless_backend ui;
    qvs::emulator::camera_emulator camera;
    std::string folder;

    void SetUp() override {
        char name[] = "/tmp/qvs_correction_XXXXXX";
        const char* made = ::mkdtemp(name);
        ASSERT_NE(made, nullptr);
        folder = std::string(made) + "/";
        SetConfigIniFolder(folder);
        qvs::protect::set_key_folder(folder + "key");
        qvs::ui::set_backend(&ui);
        ui.adopt_current_thread();
        qvs::os::set_sleeper([](int) {});
        qvs::os::set_debug_sink([](const std::string&) {});
        orvenlink::set_stream_frame_interval(20);
        ORV_Init();
        ASSERT_TRUE(camera.start());
    }
    void TearDown() override {
        // A worker's last act may be a post to the interface: the backend must outlive it.
        while (qvs::ui::running_workers() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ORV_Cleanup();  // first: its kept-alive connections would hold the camera's stop
        camera.stop();
        qvs::ui::set_backend(nullptr);
        SetConfigIniFolder("");
        qvs::protect::set_key_folder("");
        qvs::os::set_sleeper({});
        qvs::os::set_debug_sink({});
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // The settings file as a technician left it: the emulator's address, port and password.
    void point_settings_at_camera() {
        CorrectionSettings s;
        s.address = "127.0.0.1";
        s.port = camera.port();
        s.password = "admin12345";
        ASSERT_TRUE(WriteCorrectionSettings(ConfigIniPath(), s));
    }

    static void open(CMiradelDlg& dlg) {
        dlg.mark_created();
        dlg.on_init_dialog();
    }

    // Opens the window and logs in to a three-channel camera by a click: live view on channel 2.
    void log_in_three_channel(CMiradelDlg& dlg) {
        camera.preset_device_kind(3);
        point_settings_at_camera();
        open(dlg);
        qvs::ui::driver user(dlg);
        ASSERT_TRUE(user.click(1013));
        ASSERT_TRUE(ui.transcript().empty()) << ui.transcript()[0].text;
        ASSERT_EQ(dlg.m_session.current_channel, 2);
    }

    // Waits (running posted UI work) until the condition holds.
    bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000) { return ui.pump_until(done, timeout_ms); }
};
