#pragma once
// The debug page against an emulated camera on loopback: the main window open on the headless
// backend, a login made directly through the device client (as the login would leave it: the
// session's login id, the capability tables and the stitching distance), the page refreshed and
// shown, all in a folder of the test's own that is also the program's folder.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "camera_emulator.h"
#include "emulated_main_window.h"
#include "device_access.h"
#include "device_session.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "login_settings.h"
#include "protect/protect.h"
#include "orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "request_login.h"
#include "qvs_ui/headless.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "run_log.h"
#include "temp_folder.h"
#include "ui_string_table.h"

class debug_page_fixture : public emulated_main_window_fixture {
protected:
    void SetUp() override {
        emulated_main_window_fixture::SetUp();
        g_strLogPath = "log\\run.txt";
        g_strResultPath = "log\\result.txt";
    }

    // Opens the main window, logs in and shows the debug page as a login leaves it.
    // `port`: where the camera is reached (0: the emulator itself; else a relay in front of it).
    void open_and_login(int stitch_distance = 30, int port = 0) {
        // One login at a time, as the program keeps it: the emulator serves a few connections only.
        if (g_DeviceSession.lLoginID >= 0) ORV_Logout_V30(g_DeviceSession.lLoginID);
        dlg_.reset();
        dlg_ = std::make_unique<CQVSPDlg>();
        dlg_->mark_created();
        dlg_->on_init_dialog();
        ORV_DEVICEINFO_V30 info;
        std::memset(&info, 0, sizeof info);
        g_DeviceSession.lLoginID = ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(port ? port : emu_.port()),
                                                 "admin", "admin12345", &info);
        ASSERT_GE(g_DeviceSession.lLoginID, 0);
        g_nDorvexChannel = 1;
        g_nStitchDistance = stitch_distance;
        read_capabilities();
        dlg_->show_item(res::idc_tab, true);
        qvs::ui::driver(*dlg_).select(res::idc_tab, 1);
        page().RefreshPage();
        ui_.clear_transcript();
        emu_.clear_calls();
    }

    // Opens the main window with settings pointing at the emulator, logs in as the user does
    // (password and Enter) and opens the debug tab.
    void login_through_window() {
        write_settings();
        dlg_.reset();
        dlg_ = std::make_unique<CQVSPDlg>();
        dlg_->mark_created();
        dlg_->on_init_dialog();
        qvs::ui::driver(*dlg_).type(res::idc_password, "admin12345");
        qvs::ui::driver(*dlg_).key(qvs::ui::key::enter);
        ASSERT_EQ(dlg_->m_bLoggedIn, 1);
        ASSERT_TRUE(qvs::ui::driver(*dlg_).select(res::idc_tab, 1));
        ui_.clear_transcript();
        emu_.clear_calls();
    }

    CWorkDebug& page() { return dlg_->m_pageDebug; }
    qvs::ui::driver user() { return qvs::ui::driver(page()); }

    // The capability tables as the login reads them from the camera's document.
    void read_capabilities() {
        const std::string text = emu_.document(doc_path("/calibration/capabilities"));
        cJSON* doc = cJSON_Parse(text.c_str());
        const char* const keys[8] = {"distance", "FOVX", "FOVY", "yaw", "pitch", "roll", "centerX", "centerY"};
        for (int i = 0; i < 8; ++i) {
            const cJSON* v = cJSON_GetObjectItemCaseSensitive(
                cJSON_GetObjectItemCaseSensitive(doc, "PanoramaCalibrationCap"), keys[i]);
            g_nCalibCapMin[i] = cJSON_GetObjectItemCaseSensitive(v, "@min")->valueint;
            g_nCalibCapMax[i] = cJSON_GetObjectItemCaseSensitive(v, "@max")->valueint;
            g_nCalibCapDef[i] = cJSON_GetObjectItemCaseSensitive(v, "@def")->valueint;
        }
        cJSON_Delete(doc);
    }

    static std::string doc_path(const std::string& tail) { return "/DORVEX/Panorama/channels/1" + tail; }

    std::vector<std::string> requests(const char* method) const {
        std::vector<std::string> out;
        for (const auto& c : emu_.calls())
            if (c.call == "passthrough" && c.detail.rfind(std::string(method) + " ", 0) == 0) out.push_back(c.detail);
        return out;
    }

    // The integer at a path of a stored document.
    int doc_int(const std::string& path, std::initializer_list<const char*> keys) const {
        cJSON* doc = cJSON_Parse(emu_.document(path).c_str());
        const cJSON* n = doc;
        for (const char* k : keys) n = cJSON_GetObjectItemCaseSensitive(n, k);
        const int v = cJSON_IsNumber(n) ? n->valueint : -999999;
        cJSON_Delete(doc);
        return v;
    }

    // Presses the button as the user does and waits for the worker.
    // The CPU time the whole process has used, in seconds.
    static double process_cpu_seconds() {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    // Waits for the tuning's worker to end. A whole tuning of full-size pictures takes seconds, and
    // minutes under the thread checker on a loaded machine: the deadline follows its progress. The
    // wait gives up only when the process computed next to nothing for a minute (a tuning stuck, not
    // slow: the window's own waiting uses a fraction of a second in that time), or after 800 s.
    bool wait_for_tuning_end() {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        auto window = start;
        double cpu_at_window = process_cpu_seconds();
        bool given_up = false;
        ui_.pump_until(
            [&] {
                if (qvs::ui::running_workers() == 0) return true;
                const auto now = clock::now();
                if (now - window >= std::chrono::seconds(60)) {
                    const double cpu = process_cpu_seconds();
                    given_up = cpu - cpu_at_window < 2.0;
                    window = now;
                    cpu_at_window = cpu;
                }
                given_up = given_up || now - start >= std::chrono::seconds(800);
                return given_up;
            },
            900000);
        return qvs::ui::running_workers() == 0;
    }

    void run_tuning() {
        ASSERT_TRUE(page().is_item_visible(res::idc_aft));
        ASSERT_TRUE(user().click(res::idc_aft));
        ASSERT_TRUE(wait_for_tuning_end()) << "the tuning stopped computing and never ended";
        while (ui_.pump()) {
        }
        EXPECT_TRUE(page().is_item_enabled(res::idc_aft));
        EXPECT_TRUE(page().is_item_enabled(res::idc_aft_switch));
    }

    std::string status() { return page().item_text(res::idc_status); }

    std::vector<std::string> log_lines() const {
        std::string content;
        std::vector<std::string> lines;
        qvs::os::read_file(g_strLogPath, content);  // the login may have moved it to the device's folder
        std::size_t pos = 0;
        while (pos < content.size()) {
            auto end = content.find("\r\n", pos);
            if (end == std::string::npos) end = content.size();
            const std::string line = content.substr(pos, end - pos);
            lines.push_back(line.size() >= 22 ? line.substr(22) : line);
            pos = end + 2;
        }
        return lines;
    }

    bool logged(const std::string& text) const {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    std::size_t downloads_of(int type) const {
        std::size_t n = 0;
        for (const auto& c : emu_.calls()) n += c.call == "download_start" && c.detail == std::to_string(type);
        return n;
    }

    bool any_table_file() const {
        for (int i = 0; i < 4; ++i)
            if (qvs::os::file_exists("qvsfile/lut_ft_" + std::to_string(i) + ".bin")) return true;
        return false;
    }

    // The string at a path of a stored document, empty when it is none.
    std::string doc_string(const std::string& path, std::initializer_list<const char*> keys) const {
        cJSON* doc = cJSON_Parse(emu_.document(path).c_str());
        const cJSON* n = doc;
        for (const char* k : keys) n = cJSON_GetObjectItemCaseSensitive(n, k);
        const std::string v = cJSON_IsString(n) ? n->valuestring : "";
        cJSON_Delete(doc);
        return v;
    }
};
