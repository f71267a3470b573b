/*
 * Provides a gtest fixture that, before each test, logs a workstation into an emulated camera on
 * loopback and undoes all of it afterwards. SetUp forces English, starts the emulator, initialises
 * the SDK and logs in, and points the run and result logs into the working folder. It also swaps
 * the debugger output, the pause function and the device message box for lambdas that record into
 * vectors under one mutex. TearDown restores each of these. Tests read the records back through
 * log_lines, boxes and sleeps, which copy them under the same lock.
 */
#pragma once
// A logged-in workstation against an emulated camera on loopback, working in a
// folder of its own, with the run log, debugger output and message boxes
// captured and the pauses skipped.
#include "device_access.h"
#include "device_session.h"
#include "dorvex.h"
#include "json_path.h"
#include "orvenlink.h"
#include "run_log.h"
#include "ui_string_table.h"

#include "camera_emulator.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

class Workstation : public ::testing::Test {
protected:
    void SetUp() override {
        // The program starts in English; the tests that read a text in Chinese switch to it themselves.
        language_ = g_nLanguage;
        g_nLanguage = 1;
        ASSERT_TRUE(emu_.start());
        ORV_Init();
        ORV_DEVICEINFO_V30 info;
        std::memset(&info, 0, sizeof info);
        g_DeviceSession.lLoginID =
            ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(emu_.port()), "admin", "admin12345", &info);
        // A negative login id means the login failed, and the test stops here rather than running
        // without a session.
        ASSERT_GE(g_DeviceSession.lLoginID, 0);
        g_nDorvexChannel = 1;
        g_strLogPath = "log\\run.txt";
        g_strResultPath = "log\\result.txt";
        // The previous sink is kept so TearDown can put it back; the sleeper and the box hook are
        // reset to nullptr instead.
        previous_sink_ = qvs::os::set_debug_sink([this](const std::string& t) {
            std::lock_guard<std::mutex> lock(mutex_);
            debug_.push_back(t);
        });
        qvs::os::set_sleeper([this](int ms) {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(ms);
        });
        SetDeviceMessageBox([this](const std::string& t) {
            std::lock_guard<std::mutex> lock(mutex_);
            boxes_.push_back(t);
        });
        // Drops the calls made while logging in, so tests count only their own.
        emu_.clear_calls();
    }

    void TearDown() override {
        g_nLanguage = language_;
        SetDeviceMessageBox(nullptr);
        qvs::os::set_sleeper(nullptr);
        qvs::os::set_debug_sink(previous_sink_);
        g_strLogPath.clear();
        g_strResultPath.clear();
        ORV_Cleanup();
        g_DeviceSession.lLoginID = -1;
    }

    // The texts of the run log, time stamps and line ends removed.
    std::vector<std::string> log_lines(const std::string& path = "log/run.txt") const {
        std::string content;
        std::vector<std::string> lines;
        // A missing log file gives an empty list.
        if (!qvs::os::read_file(path, content)) return lines;
        std::size_t pos = 0;
        while (pos < content.size()) {
            const auto end = content.find("\r\n", pos);
            const std::string line = content.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            // The first 22 characters, the time stamp, are cut from each line; a shorter line is
            // kept whole, and a last line with no \r\n runs to the end of the file.
            lines.push_back(line.size() >= 22 ? line.substr(22) : line);
            if (end == std::string::npos) break;
            pos = end + 2;
        }
        return lines;
    }

    void clear_log() { qvs::os::delete_file("log/run.txt"); }

    std::vector<std::string> boxes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }
    std::vector<int> sleeps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }

    static std::string doc_path(const std::string& tail) { return "/DORVEX/Panorama/channels/1" + tail; }

    temp_folder cwd_{true};
    qvs::emulator::camera_emulator emu_;
    // Mutable so the const readers can lock it; every hook and every reader takes this one lock.
    mutable std::mutex mutex_;
    std::vector<std::string> debug_;
    std::vector<std::string> boxes_;
    std::vector<int> sleeps_;
    qvs::os::debug_sink previous_sink_;
    int language_ = 1;
};
