/*
 * Tests the run log: LogLine and ShowStatusLine write to the debug output and, once the login
 * paths are set, to stamped log and result files. The clock is swapped with qvs::os::set_clock so
 * stamps are predictable, and reset with nullptr afterwards. Other tests cover cutting long lines,
 * serials that must not leave their folder, and several threads writing at once.
 */
#include "device_fixture.h"

#include <atomic>
#include <thread>

namespace {

using RunLog = Workstation;

// Builds a time from local calendar fields. tm_isdst = -1 lets mktime choose daylight time, so the
// stamp reads back as the same local hour.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// With both paths empty, each line reaches only the debug output and no file or folder is created.
// ShowStatusLine accepts a null callback.
TEST_F(RunLog, BeforeLoginNothingReachesTheDisk) {
    g_strLogPath.clear();
    g_strResultPath.clear();
    LogLine("text %d", 1);
    ShowStatusLine("status", nullptr);
    EXPECT_TRUE(qvs::os::list_folder(".").empty());
    ASSERT_EQ(debug_.size(), 2u);
    EXPECT_EQ(debug_[0], "text 1");
    EXPECT_EQ(debug_[1], "status");
}

TEST_F(RunLog, LoginPathsFolderAndTimeStamp) {
    qvs::os::set_clock([] { return local_time(2019, 3, 13, 11, 6, 11); });
    // The path uses backslashes, but the file read below uses forward slashes, so writing creates
    // the date and serial folders.
    g_strLogPath = BuildDeviceFilePath("result\\%s\\%s\\log_%s.txt", "2019-03-13", "123456789");
    g_strResultPath = BuildDeviceFilePath("result\\%s\\%s\\result_%s.txt", "2019-03-13", "123456789");
    EXPECT_EQ(g_strLogPath, "result\\2019-03-13\\123456789\\log_123456789.txt");
    LogLine("first line");
    LogLine("%s", "second");
    std::string set;
    // An empty status line is still stamped into the result file and passed to the callback.
    ShowStatusLine("", [&](const std::string& t) { set = "set:" + t; });
    qvs::os::set_clock(nullptr);

    std::string log, result;
    ASSERT_TRUE(qvs::os::read_file("result/2019-03-13/123456789/log_123456789.txt", log));
    EXPECT_EQ(log, "[2019-03-13 11:06:11] first line\r\n[2019-03-13 11:06:11] second\r\n");
    ASSERT_TRUE(qvs::os::read_file("result/2019-03-13/123456789/result_123456789.txt", result));
    EXPECT_EQ(result, "[2019-03-13 11:06:11] \r\n");
    EXPECT_EQ(set, "set:");
}

// Slashes, backslashes, colons and dot-dot runs in a serial become underscores, so "../../etc"
// stays one folder below the date.
TEST_F(RunLog, SerialTextStaysOneFolder) {
    struct {
        const char* serial;
        const char* path;
    } cases[] = {
        {"AB/12", "result\\2019-03-13\\AB_12\\log_AB_12.txt"},
        {"../../etc", "result\\2019-03-13\\____etc\\log_____etc.txt"},
        {"C:\\x", "result\\2019-03-13\\C__x\\log_C__x.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildDeviceFilePath("result\\%s\\%s\\log_%s.txt", "2019-03-13", c.serial), c.path);
}

// Lines over 4095 characters are cut to 4095 in both the file and the debug output.
TEST_F(RunLog, LongTextsAreCutAndPercentSignsStayData) {
    const std::string long_text(5000, 'x');
    LogLine("%s", long_text.c_str());
    LogLine("%s", "50%s of %d");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(4095, 'x'));
    EXPECT_EQ(debug_.at(0).size(), 4095u);
    EXPECT_EQ(lines[1], "50%s of %d");
}

// Each line is the thread digit, a colon and 300 copies of that thread's letter (302 characters).
// A line with a wrong length, or with letters from two threads, shows two writes mixed together.
TEST_F(RunLog, LinesOfConcurrentWritersNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string body(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) LogLine("%d:%s", t, body.c_str());
        });
    for (auto& th : threads) th.join();
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& l : lines) {
        ASSERT_EQ(l.size(), 302u);
        const int t = l[0] - '0';
        EXPECT_EQ(l.substr(2), std::string(300, static_cast<char>('a' + t)));
    }
}

// The first thread's clock waits up to 40 × 5 ms for the second thread, which starts 20 ms later
// with a later stamp. The file keeps its order only if reading the clock and writing the line
// happen as one step per line.
TEST_F(RunLog, TimeStampsFollowTheOrderOfTheLines) {
    // The first writer reads the clock slowly; a second writer starts meanwhile
    // at a later second. The file must never step back in time.
    std::atomic<bool> second_done{false};
    const auto first_thread = std::this_thread::get_id();
    qvs::os::set_clock([&] {
        if (std::this_thread::get_id() != first_thread) return local_time(2019, 3, 13, 11, 6, 12);
        for (int i = 0; i < 40 && !second_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return local_time(2019, 3, 13, 11, 6, 11);
    });
    std::thread second([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        LogLine("second");
        second_done = true;
    });
    LogLine("first");
    second.join();
    qvs::os::set_clock(nullptr);
    std::string log;
    ASSERT_TRUE(qvs::os::read_file("log/run.txt", log));
    const auto a = log.find("[2019-03-13 11:06:11] first");
    const auto b = log.find("[2019-03-13 11:06:12] second");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
}

}  // namespace
