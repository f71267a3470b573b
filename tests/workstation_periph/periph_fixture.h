#pragma once
// The main window against an emulated camera on loopback: settings pointing at the emulator in a
// folder of the test's own (also the program's folder and the working folder), the window opened
// on the headless backend and logged in as the user does it.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "os/files.h"
#include "protect/protect.h"
#include "qvs_ui/headless.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "run_log.h"
#include "temp_folder.h"
#include "ui_string_table.h"

class periph_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvs::ui::set_backend(&ui_);
        ui_.adopt_current_thread();
        saved_language_ = g_nLanguage;
        g_nLanguage = 1;
        SetExeDirectory(cwd_.path() + "/");
        previous_sink_ = qvs::os::set_debug_sink([this](const std::string& t) {
            std::lock_guard<std::mutex> lock(mutex_);
            debug_.push_back(t);
        });
        qvs::os::set_sleeper([](int) {});
        ASSERT_TRUE(emu_.start());
        ORV_Init();
    }

    void TearDown() override
    {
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

    void write_settings()
    {
        SetConfigIniFolder(cwd_.path() + "/");
        qvs::protect::set_key_folder(cwd_ / "key");
        LoginSettings settings = DefaultLoginSettings();
        settings.address = "127.0.0.1";
        settings.port = emu_.port();
        settings.password = "admin12345";
        ASSERT_TRUE(WriteLoginSettings(ConfigIniPath(), settings));
    }

    // Opens the main window in the language given and logs in with the password and Enter.
    void open_and_login(int language = 1)
    {
        g_nLanguage = language;
        write_settings();
        dlg_.reset();
        dlg_ = std::make_unique<CQVSPDlg>();
        dlg_->mark_created();
        dlg_->on_init_dialog();
        qvs::ui::driver(*dlg_).type(res::idc_password, "admin12345");
        qvs::ui::driver(*dlg_).key(qvs::ui::key::enter);
        ASSERT_EQ(dlg_->m_bLoggedIn, 1);
        ui_.clear_transcript();
        emu_.clear_calls();
    }

    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        for (const auto& e : ui_.transcript())
            if (e.what == qvs::ui::transcript_entry::kind::message_box) out.push_back(e.text);
        return out;
    }

    std::vector<std::string> debug_lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return debug_;
    }

    bool debug_has(const std::string& text) const
    {
        const auto lines = debug_lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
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
