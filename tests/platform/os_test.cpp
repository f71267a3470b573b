/*
 * Exercises the qvs::os platform layer on Linux through GoogleTest. It covers path conversion and
 * component cleaning, folder and file operations, and the all-or-nothing replacing_file writer. It
 * also covers recursive folder clearing, child processes with exit codes, time limits and a given
 * standard input, command-line splitting, the replaceable debug sink, and the clock and sleeper
 * seams. Each test builds its files inside a temp_folder. Tests that swap the debug sink, clock or
 * sleeper put the previous one back before their expectations run.
 */
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/replacing_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// Writes in binary mode so embedded NUL bytes and newlines land unchanged; a failed write is not
// reported.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The status of read_file is ignored; the tests compare only the text returned.
std::string read_text(const std::string& path) {
    std::string s;
    qvs::os::read_file(path, s);
    return s;
}

// to_native_path turns backslashes into slashes and leaves slash paths alone. parent_folder keeps
// the caller's backslashes and the trailing separator, and a bare name has an empty parent.
TEST(Paths, BackslashesBecomeSlashesOnlyForTheOs) {
    EXPECT_EQ(qvs::os::to_native_path(".\\tmp\\x.bin"), "./tmp/x.bin");
    EXPECT_EQ(qvs::os::to_native_path("qvsfile/tmp"), "qvsfile/tmp");
    EXPECT_EQ(qvs::os::parent_folder("result\\2019-03-13\\123\\log_123.txt"), "result\\2019-03-13\\123\\");
    EXPECT_EQ(qvs::os::parent_folder("plain.txt"), "");
}

TEST(Paths, DeviceTextIsCleanedIntoOneComponent) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"123456789", "123456789"}, {"AB/12", "AB_12"}, {"AB\\12", "AB_12"}, {"C:evil", "C_evil"},
        {"../../etc", "____etc"},   {"a..b", "a_b"},    {"v1.2", "v1.2"},
    };
    // Each separator and ':' becomes '_', each ".." becomes one '_', and a single dot stays. For
    // example, "../../etc" becomes '_' for "..", '_' for '/', then the same again, giving
    // "____etc".
    for (const auto& c : cases) EXPECT_EQ(qvs::os::clean_path_component(c.in), c.out) << c.in;
}

TEST(Paths, ProgramFolderIsTheFolderOfThisTest) {
    const std::string folder = qvs::os::program_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // readlink does not add a terminating NUL, so the buffer is zeroed and one byte is kept free.
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // The joined path must equal the executable's own path, so program_folder names the folder
    // holding this test binary.
    EXPECT_EQ(folder + "platform_os_tests", std::string(exe));
}

TEST(Files, CreateCopyDeleteAndList) {
    temp_folder tmp;
    // The backslashes are converted by create_folders, as the slash-path check below shows.
    const std::string deep = tmp / "a\\b\\c";
    EXPECT_TRUE(qvs::os::create_folders(deep));
    EXPECT_TRUE(qvs::os::is_folder(tmp / "a/b/c"));
    // Only the folders are made, never the file itself.
    EXPECT_TRUE(qvs::os::create_parent_folders(tmp / "x\\y\\file.txt"));
    EXPECT_TRUE(qvs::os::is_folder(tmp / "x/y"));
    EXPECT_FALSE(qvs::os::file_exists(tmp / "x/y/file.txt"));

    // The explicit length 7 keeps the string constructor from stopping at the embedded NUL.
    write_text(tmp / "src.bin", std::string("one\0two", 7));
    write_text(tmp / "dst.bin", "old content that is longer");
    // The target is longer than the source, so an exact 7-byte result shows the target is
    // truncated, not overlaid.
    EXPECT_TRUE(qvs::os::copy_file_overwrite(tmp / "src.bin", tmp / "dst.bin"));
    EXPECT_EQ(read_text(tmp / "dst.bin"), std::string("one\0two", 7));
    EXPECT_FALSE(qvs::os::copy_file_overwrite(tmp / "missing", tmp / "dst.bin"));
    EXPECT_EQ(read_text(tmp / "dst.bin"), std::string("one\0two", 7)) << "a failed copy keeps the target";

    // Entries come back sorted by name without "." or "..": "a", "dst.bin", "src.bin", "x", four
    // in all.
    const auto entries = qvs::os::list_folder(tmp.path());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_TRUE(entries[0].is_folder);
    EXPECT_EQ(entries[1].name, "dst.bin");
    EXPECT_FALSE(entries[1].is_folder);

    EXPECT_TRUE(qvs::os::delete_file(tmp / "dst.bin"));
    // A second delete of the same path reports failure.
    EXPECT_FALSE(qvs::os::delete_file(tmp / "dst.bin"));
    EXPECT_EQ(qvs::os::file_size(tmp / "src.bin"), 7);
    // A missing file has size -1.
    EXPECT_EQ(qvs::os::file_size(tmp / "dst.bin"), -1);
}

// Names in the folder other than the target: a temporary file left behind would show here.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : qvs::os::list_folder(folder)) names.push_back(e.name);
    return names;
}

TEST(Files, ReplacingAFileIsAllOrNothing) {
    temp_folder tmp;
    const std::string target = tmp / "out.txt";
    write_text(target, "old");

    {  // formatted output through the stream, then moved into place
        // The writer fills a temporary file beside the target, and only commit moves it over the
        // target.
        qvs::os::replacing_file file(target);
        ASSERT_TRUE(file.open());
        std::fprintf(file.stream(), "%d\n", 42);
        EXPECT_TRUE(file.write(std::string("tail")));
        EXPECT_EQ(read_text(target), "old") << "the target changes only at commit";
        // Two names during the write: the target and the writer's temporary file.
        EXPECT_EQ(names_in(tmp.path()).size(), 2u);
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(read_text(target), "42\ntail");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out.txt"});

    {  // given up before commit: the old file stays, the temporary one goes
        // Leaving scope without commit must drop the temporary file and keep the committed text.
        qvs::os::replacing_file file(target);
        ASSERT_TRUE(file.open());
        file.write(std::string("half"));
    }
    EXPECT_EQ(read_text(target), "42\ntail");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out.txt"});

    // A folder stands where the file should go: the rename fails and nothing is left behind.
    ASSERT_TRUE(qvs::os::create_folders(tmp / "taken"));
    // replace_file writes the whole text at once; a folder at the target makes the rename fail.
    EXPECT_FALSE(qvs::os::replace_file(tmp / "taken", "x"));
    EXPECT_TRUE(qvs::os::is_folder(tmp / "taken"));
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"out.txt", "taken"}));
    // No folder to put the temporary file in.
    EXPECT_FALSE(qvs::os::replace_file(tmp / "missing/out.txt", "x"));

    // Each writer gets its own temporary name, so two open writers of one target do not meet.
    qvs::os::replacing_file first(target), second(target);
    // Both writers are open at once with separate temporary files; the later commit wins, so the
    // target reads "second".
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    first.write(std::string("first"));
    second.write(std::string("second"));
    EXPECT_TRUE(first.commit());
    EXPECT_TRUE(second.commit());
    EXPECT_EQ(read_text(target), "second");
}

TEST(Files, ClearingAFolderRemovesFilesKeepsFoldersAndNeverFollowsLinks) {
    temp_folder tmp;
    temp_folder outside;
    write_text(outside / "precious.txt", "keep me");
    qvs::os::create_folders(tmp / "work/sub/deeper");
    write_text(tmp / "work/readonly.txt", "r");
    ::chmod((tmp / "work/readonly.txt").c_str(), 0444);
    write_text(tmp / "work/sub/a.bin", "a");
    write_text(tmp / "work/sub/deeper/b.bin", "b");
    // If the clear followed this link into the outside folder, precious.txt would be deleted.
    ASSERT_EQ(::symlink(outside.path().c_str(), (tmp / "work/link_to_outside").c_str()), 0);

    qvs::os::clear_folder_files(tmp / "work");

    EXPECT_FALSE(qvs::os::file_exists(tmp / "work/readonly.txt"));
    EXPECT_FALSE(qvs::os::file_exists(tmp / "work/sub/a.bin"));
    EXPECT_FALSE(qvs::os::file_exists(tmp / "work/sub/deeper/b.bin"));
    EXPECT_FALSE(qvs::os::file_exists(tmp / "work/link_to_outside")) << "the link itself goes";
    EXPECT_TRUE(qvs::os::is_folder(tmp / "work/sub/deeper"));
    EXPECT_EQ(read_text(outside / "precious.txt"), "keep me") << "the link's target is untouched";
}

// Bare names such as "sh" are found through the search path. A missing program and an empty argv
// both give started false and exit code -1.
TEST(Process, ExitCodesAndPrograms) {
    struct {
        std::vector<std::string> argv;
        bool started;
        int code;
    } cases[] = {
        {{"sh", "-c", "exit 0"}, true, 0},
        {{"sh", "-c", "exit 3"}, true, 3},
        {{"/bin/sh", "-c", "exit 2"}, true, 2},
        {{"/no/such/program"}, false, -1},
        {{"no-such-program-in-path-qvs"}, false, -1},
        {{}, false, -1},
    };
    for (const auto& c : cases) {
        const auto outcome = qvs::os::run_program(c.argv);
        EXPECT_EQ(outcome.started, c.started) << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(outcome.exit_code, c.code) << (c.argv.empty() ? "" : c.argv[0]);
    }
}

TEST(Process, ArgumentsReachTheProgramWithoutAShell) {
    temp_folder tmp;
    // Shell syntax in an argument stays text: nothing is expanded or run.
    const auto outcome = qvs::os::run_program(
        {"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", tmp / "out.txt", "a b", "$(touch pwned)", ";", "*"});
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_text(tmp / "out.txt"), "a b|$(touch pwned)|;|*|");
    // The relative name is checked in the working directory, where an expanded command
    // substitution would have created it.
    EXPECT_FALSE(qvs::os::file_exists("pwned"));
}

// A program reads the caller's open file as its input: the file as it was opened, whatever is renamed
// over its path later; without one it reads nothing.
TEST(Process, StandardInputIsTheGivenOpenFile) {
    temp_folder tmp;
    write_text(tmp / "in.txt", "opened\n");
    // The file is opened before the rename, so fd keeps the original "opened\n" contents after
    // another file takes the path.
    const int fd = ::open((tmp / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    write_text(tmp / "other.txt", "renamed\n");
    ASSERT_EQ(std::rename((tmp / "other.txt").c_str(), (tmp / "in.txt").c_str()), 0);
    const std::vector<std::string> argv{"sh", "-c", "cat > \"$0\"", tmp / "out.txt"};
    // start_program_reading gives fd to the child as its standard input, and wait_program collects
    // its outcome.
    const auto outcome = qvs::os::wait_program(qvs::os::start_program_reading(argv, fd));
    ::close(fd);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_text(tmp / "out.txt"), "opened\n");
    // Without a given file, cat sees end of input at once and writes an empty file.
    EXPECT_EQ(qvs::os::run_program(argv).exit_code, 0);
    EXPECT_EQ(read_text(tmp / "out.txt"), "");
    // Descriptor -1 means no input to give, so the program is never started.
    EXPECT_FALSE(qvs::os::wait_program(qvs::os::start_program_reading(argv, -1)).started);
}

TEST(Process, TimeLimitKillsTheProgram) {
    // A limit of 100 is far below the 5 seconds sleep asks for, so the run is cut off and reports
    // timed_out with exit code -1.
    const auto outcome = qvs::os::run_program({"sleep", "5"}, 100);
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, -1);
}

TEST(Process, CommandLineSplitting) {
    using v = std::vector<std::string>;
    EXPECT_EQ(qvs::os::split_command_line("xvf qvsfile/qvs.tar -C qvsfile/tmp"),
              (v{"xvf", "qvsfile/qvs.tar", "-C", "qvsfile/tmp"}));
    EXPECT_EQ(qvs::os::split_command_line("CalProd 4 1.500000"), (v{"CalProd", "4", "1.500000"}));
    // Runs of spaces separate words, double quotes group "a b", \" yields a literal quote in c"d,
    // and "" yields an empty argument.
    EXPECT_EQ(qvs::os::split_command_line("  \"a b\"  c\\\"d \"\" "), (v{"a b", "c\"d", ""}));
    EXPECT_TRUE(qvs::os::split_command_line("   ").empty());
}

TEST(DebugOutput, SinkCapturesAndRestores) {
    std::vector<std::string> seen;
    auto previous = qvs::os::set_debug_sink([&](const std::string& t) { seen.push_back(t); });
    qvs::os::debug_output("first");
    // A message from another thread reaches the same sink, so the sink is shared across threads.
    std::thread([] { qvs::os::debug_output("from a thread"); }).join();
    qvs::os::set_debug_sink(previous);
    // After the previous sink is restored, this message must not reach seen.
    qvs::os::debug_output("to standard error");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "from a thread"}));
}

TEST(Clock, SeamsSetTimeAndSkipSleeps) {
    std::tm tm{};
    tm.tm_year = 2019 - 1900;
    // Months count from zero, and tm_isdst -1 lets mktime choose daylight saving, so local_now
    // gives back the same hour.
    tm.tm_mon = 2;
    tm.tm_mday = 13;
    tm.tm_hour = 11;
    tm.tm_min = 6;
    tm.tm_sec = 11;
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    qvs::os::set_clock([when] { return when; });
    int slept = 0;
    qvs::os::set_sleeper([&](int ms) { slept += ms; });
    const auto start = std::chrono::steady_clock::now();
    // The sleeper only adds up the request, so the elapsed check under 5 seconds proves no real
    // sleep happened.
    qvs::os::sleep_ms(60000);
    const std::tm local = qvs::os::local_now();
    // nullptr puts back the real clock and real sleeping.
    qvs::os::set_clock(nullptr);
    qvs::os::set_sleeper(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(slept, 60000);
    EXPECT_EQ(local.tm_year, 119);
    EXPECT_EQ(local.tm_mday, 13);
    EXPECT_EQ(local.tm_hour, 11);
    EXPECT_EQ(local.tm_sec, 11);
    // With the real clock back, now() must be later than the fixed moment.
    EXPECT_GT(qvs::os::now(), when);
}

}  // namespace
