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
#include "emulated_main_window.h"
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

class periph_fixture : public emulated_main_window_fixture {
protected:
    // Opens the main window in the language given and logs in with the password and Enter.
    void open_and_login(int language = 1) {
        g_nLanguage = language;
        write_settings("admin12345");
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

    bool debug_has(const std::string& text) const {
        const auto lines = debug_lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};
