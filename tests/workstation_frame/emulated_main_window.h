#pragma once
// What every main-window test against the emulated camera sets up and puts back: the headless
// backend on this thread, the English interface, a folder of the test's own as the program's folder
// (and the working folder), the debugger output collected, no waiting in pauses, the emulator
// started on loopback and the device client ready.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_emulator.h"
#include "device_session.h"
#include "file_transfer.h"
#include "login_settings.h"
#include "orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "protect/protect.h"
#include "qvs_ui/headless.h"
#include "qvsp_dlg.h"
#include "run_log.h"
#include "temp_folder.h"
#include "ui_string_table.h"

class emulated_main_window_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        qvs::ui::set_backend(&ui_);
        ui_.adopt_current_thread();
        saved_language_ = g_nLanguage;
        g_nLanguage = 1;
        SetExeDirectory(cwd_.path());
        previous_sink_ = qvs::os::set_debug_sink([this](const std::string& t) {
            std::lock_guard<std::mutex> lock(mutex_);
            debug_.push_back(t);
        });
        qvs::os::set_sleeper([](int) {});
        ASSERT_TRUE(emu_.start());
        ORV_Init();
    }

    void TearDown() override {
        qvs::ui::wait_for_workers();
        dlg_.reset();
        ORV_Cleanup();
        SetConfigIniFolder("");
        qvs::protect::set_key_folder("");
        g_DeviceSession.lLoginID = -1;
        qvs::os::set_sleeper(nullptr);
        qvs::os::set_debug_sink(previous_sink_);
        g_strLogPath.clear();
        g_strResultPath.clear();
        SetExeDirectory("");
        g_nLanguage = saved_language_;
        qvs::ui::set_backend(nullptr);
    }

    // The settings file in the test's folder, pointing at the emulator.
    void write_settings(const std::string& password = "") {
        SetConfigIniFolder(cwd_.path() + "/");
        qvs::protect::set_key_folder(cwd_ / "key");
        LoginSettings settings = DefaultLoginSettings();
        settings.address = "127.0.0.1";
        settings.port = emu_.port();
        if (!password.empty()) settings.password = password;
        ASSERT_TRUE(WriteLoginSettings(ConfigIniPath(), settings));
    }

    // The message boxes shown so far, by text.
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& e : ui_.transcript())
            if (e.what == qvs::ui::transcript_entry::kind::message_box) out.push_back(e.text);
        return out;
    }

    std::vector<std::string> debug_lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return debug_;
    }

    temp_folder cwd_{true};
    qvs::ui::headless_backend ui_;
    qvs::emulator::camera_emulator emu_;
    std::unique_ptr<CQVSPDlg> dlg_;
    int saved_language_ = 1;
    mutable std::mutex mutex_;
    std::vector<std::string> debug_;
    qvs::os::debug_sink previous_sink_;
};
