#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "../platform/peak_memory.h"
#include "file_size_limit.h"
#include "frame_fixture.h"
#include "hostile_settings.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "qvsp_dlg.h"

namespace {

std::vector<std::string> split_crlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
        lines.push_back(text.substr(start, p - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

using login_settings = frame_fixture;

}  // namespace

TEST_F(login_settings, written_as_seven_crlf_lines_and_read_back) {
    LoginSettings s;
    s.address = "10.0.0.7  ";  // trailing blanks belong to the value
    s.port = 8001;
    s.user = "operator";
    s.password = "se cret\xE5\xAF\x86";
    s.start_channel = 2;
    s.channel_count = 3;
    s.capture_group = 42;
    const std::string path = ConfigIniPath();
    ASSERT_TRUE(WriteLoginSettings(path, s));

    auto lines = split_crlf(read_file(path));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(read_file(path).substr(read_file(path).size() - 2), "\r\n");
    EXPECT_EQ(lines[0], "10.0.0.7  ");
    EXPECT_EQ(lines[1], "8001");
    EXPECT_EQ(lines[2], "operator");
    EXPECT_TRUE(qvs::protect::is_protected_line(lines[3]));
    EXPECT_EQ(lines[3].find("se cret"), std::string::npos) << "the password is never stored in the clear";
    EXPECT_EQ(lines[4], "2");
    EXPECT_EQ(lines[5], "3");
    EXPECT_EQ(lines[6], "42");

    LoginSettings r = DefaultLoginSettings();
    bool plain = true;
    ASSERT_TRUE(ReadLoginSettings(path, r, &plain));
    EXPECT_FALSE(plain);
    EXPECT_EQ(r.address, s.address);
    EXPECT_EQ(r.port, 8001);
    EXPECT_EQ(r.user, "operator");
    EXPECT_EQ(r.password, s.password);
    EXPECT_EQ(r.start_channel, 2);
    EXPECT_EQ(r.channel_count, 3);
    EXPECT_EQ(r.capture_group, 42);
}

TEST_F(login_settings, plain_password_is_read_and_protected_on_the_next_write) {
    const std::string path = ConfigIniPath();
    write_file(path, "192.168.9.9 \n8000\nadmin\nhunter2\n1\n4\n1\n");  // a hand-written LF file
    LoginSettings r;
    bool plain = false;
    ASSERT_TRUE(ReadLoginSettings(path, r, &plain));
    EXPECT_TRUE(plain);
    EXPECT_EQ(r.password, "hunter2");
    EXPECT_EQ(r.address, "192.168.9.9 ");
    ASSERT_TRUE(WriteLoginSettings(path, r));
    auto lines = split_crlf(read_file(path));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(qvs::protect::is_protected_line(lines[3]));
    LoginSettings again;
    ASSERT_TRUE(ReadLoginSettings(path, again, &plain));
    EXPECT_FALSE(plain);
    EXPECT_EQ(again.password, "hunter2");
}

TEST_F(login_settings, odd_lines_read_as_numbers_defaults_or_fallbacks) {
    std::string logged;
    auto previous = qvs::os::set_debug_sink([&](const std::string& t) { logged += t + "\n"; });
    struct {
        const char* file;
        int port, start, count, group;
        bool logs;
    } cases[] = {
        {"a\r\n8000\r\nu\r\n\r\n1\r\n4\r\n1\r\n", 8000, 1, 4, 1, false},
        {"a\r\n8000x\r\nu\r\n\r\n3x\r\n2 \r\n7\r\n", 8000, 3, 2, 7, false},  // leading digits count
        {"a\r\nport\r\nu\r\n\r\n1\r\n4\r\n1\r\n", 8000, 1, 4, 1, true},      // no digits: 0, no port
        // Ports are 1..65535, and a number no int holds is out of range too, never undefined.
        {"a\r\n99999999999999\r\nu\r\n\r\n1\r\n4\r\n1\r\n", 8000, 1, 4, 1, true},
        {"a\r\n-1\r\nu\r\n\r\n1\r\n4\r\n1\r\n", 8000, 1, 4, 1, true},
        {"a\r\n99999\r\nu\r\n\r\n1\r\n4\r\n1\r\n", 8000, 1, 4, 1, true},
        {"a\r\n65535\r\nu\r\n\r\n64\r\n4\r\n1\r\n", 65535, 64, 4, 1, false},
        // The channel table holds 64 channels; a start beyond them would overflow start + count.
        {"a\r\n8000\r\nu\r\n\r\n2147483647\r\n4\r\n1\r\n", 8000, 1, 4, 1, true},
        {"a\r\n8000\r\nu\r\n\r\n65\r\n-99999999999999999999\r\n1\r\n", 8000, 1, 4, 1, true},
        {"a\r\n8000\r\nu\r\n\r\n0\r\n4\r\n1\r\n", 8000, 1, 4, 1, true},   // start below 1
        {"a\r\n8000\r\nu\r\n\r\n-5\r\n9\r\n1\r\n", 8000, 1, 4, 1, true},  // both out of range
        {"a\r\n8000\r\nu\r\n\r\n2\r\n0\r\n1\r\n", 8000, 2, 4, 1, true},   // no channels
        {"a\r\n8010\r\n", 8010, 1, 4, 1, false},                          // short file: defaults
        // A capture group the window's own 1..100 check refuses would stop every later transfer
        // at its hidden field.
        {"a\r\n8000\r\nu\r\n\r\n1\r\n4\r\n0\r\n", 8000, 1, 4, 1, true},
        {"a\r\n8000\r\nu\r\n\r\n1\r\n4\r\n101\r\n", 8000, 1, 4, 1, true},
        {"a\r\n8000\r\nu\r\n\r\n1\r\n4\r\n100\r\n", 8000, 1, 4, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        logged.clear();
        write_file(ConfigIniPath(), c.file);
        LoginSettings r;
        ASSERT_TRUE(ReadLoginSettings(ConfigIniPath(), r));
        EXPECT_EQ(r.address, "a");
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.start_channel, c.start);
        EXPECT_EQ(r.channel_count, c.count);
        EXPECT_EQ(r.capture_group, c.group);
        EXPECT_EQ(logged.find("out of range") != std::string::npos, c.logs) << logged;
    }
    qvs::os::set_debug_sink(previous);
}

TEST_F(login_settings, a_failed_write_keeps_the_old_file) {
    const std::string path = ConfigIniPath();
    LoginSettings good;
    good.user = "kept";
    ASSERT_TRUE(WriteLoginSettings(path, good));
    const std::string before = read_file(path);
    // The new text cannot be written: files may not grow past a few bytes.
    LoginSettings other;
    other.user = "lost";
    file_size_limit limit(8);
    ASSERT_TRUE(limit.in_force());
    const bool written = WriteLoginSettings(path, other);
    limit.lift();
    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(path), before);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("Config.ini."), std::string::npos)
            << "temporary file left: " << entry.path();

    EXPECT_FALSE(WriteLoginSettings(folder + "missing/Config.ini", LoginSettings{}));
    LoginSettings r;
    EXPECT_FALSE(ReadLoginSettings(folder + "missing/Config.ini", r));
    EXPECT_EQ(r.port, 8000) << "an unreadable file leaves the settings as they were";
}

// Settings files nobody could have written for the window: 64 MiB of line ends (which cost 33
// times the file) and a FIFO (which held the window's start for ever). Each is refused within a
// second and a bounded memory, and the window opens with its defaults, as for a file it cannot
// read, and writes them.
TEST_F(login_settings, hostile_files_are_refused_when_the_window_opens) {
    const std::string path = ConfigIniPath();
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "64 MiB of line ends");
        ASSERT_TRUE(fifo ? hostile_settings::make_fifo(path) : hostile_settings::write_filled(path, 64u << 20));
        peak_memory::growth memory;
        CQVSPDlg dlg;
        const auto took = hostile_settings::timed_with_fifo_watchdog({path}, [&] {
            dlg.mark_created();
            dlg.on_init_dialog();
        });
        EXPECT_LT(took.count(), 1000);
        if (memory.available()) {
            EXPECT_LT(memory.kib(), 256 * 1024);
        }
        EXPECT_EQ(dlg.m_strAddress, DefaultDeviceAddress());
        EXPECT_EQ(dlg.m_nPort, 8000);
        EXPECT_TRUE(qvs::os::is_regular_file(path));
        EXPECT_EQ(split_crlf(read_file(path)).size(), 7u);
    }
}

// The correction window's lines after the seventh are copied into every save: from a file with a
// 256 MiB eighth line nothing of it is copied, and the save stays within a bounded memory; lines
// of a file that can be read are still kept.
TEST_F(login_settings, a_save_copies_no_more_than_a_settings_file_holds) {
    const std::string path = ConfigIniPath();
    ASSERT_TRUE(hostile_settings::write_filled(path, 256u << 20, 'x', "a\r\n8000\r\nu\r\n\r\n1\r\n4\r\n1\r\n"));
    LoginSettings s;
    s.user = "saved";
    peak_memory::growth memory;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteLoginSettings(path, s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    if (memory.available()) {
        EXPECT_LT(memory.kib(), 256 * 1024);
    }
    EXPECT_EQ(split_crlf(read_file(path)).size(), 7u);

    write_file(path, "a\r\n8000\r\nu\r\n\r\n1\r\n4\r\n1\r\n12\r\n0-base\r\n");
    ASSERT_TRUE(WriteLoginSettings(path, s));
    const auto lines = split_crlf(read_file(path));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], "saved");
    EXPECT_EQ(lines[7], "12");
    EXPECT_EQ(lines[8], "0-base");
}
