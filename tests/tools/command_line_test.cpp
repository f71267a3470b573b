// The tools' command lines as a user meets them: --help, mistyped numbers, a taken port.
#include "camera_emulator.h"
#include "cli_args.h"
#include "temp_folder.h"
#include "tool_programs.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits the build-supplied QVS_TOOL_PROGRAMS list on ';' and drops empty pieces, so a doubled or
// trailing separator adds no entry; "a;;b;" gives {"a", "b"}.
std::vector<std::string> programs() {
    std::vector<std::string> out;
    std::stringstream list(QVS_TOOL_PROGRAMS);
    for (std::string p; std::getline(list, p, ';');)
        if (!p.empty()) out.push_back(p);
    return out;
}

// code stays -1 when the shell did not exit normally, which no real exit status (0 to 255) can
// equal.
struct run_result {
    int code = -1;
    std::string output;  // stdout and stderr
};

// Runs the program with the arguments (shell-quoted here) inside the folder.
run_result run(const std::string& folder, const std::string& program, const std::string& args) {
    // The log sits beside the work folder, not in it, and is named after it: for /tmp/x/work it is
    // /tmp/x/work/../work.log. Keeping it outside lets tests require that the folder stays empty.
    const std::string log = folder + "/../" + std::filesystem::path(folder).filename().string() + ".log";
    // Folder, program and log are wrapped in single quotes, but args are pasted as written, so the
    // shell splits "out --help" into two words.
    const std::string command = "cd '" + folder + "' && '" + program + "' " + args + " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    run_result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    // Reads the whole log, with stdout and stderr interleaved as the program wrote them, then
    // deletes it so the parent folder holds only what the program made.
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    return r;
}

// Each program and flag gets a fresh work folder, so a file written by one run cannot be blamed on
// another; "out --help" checks that --help after a positional argument still only prints usage.
TEST(ToolCommandLine, HelpPrintsUsageExitsZeroAndWritesNothing) {
    const std::vector<std::string> all = programs();
    // With fewer than three entries the list was not filled as expected and the loop would check
    // almost nothing.
    ASSERT_GE(all.size(), 3u);
    for (const std::string& program : all)
        for (const char* flag : {"--help", "-h", "out --help"}) {
            temp_folder parent;
            const std::string folder = parent / "work";
            std::filesystem::create_directory(folder);
            const run_result r = run(folder, program, flag);
            EXPECT_EQ(r.code, 0) << program << " " << flag;
            EXPECT_NE(r.output.find("usage:"), std::string::npos) << program << " " << flag << ": " << r.output;
            EXPECT_TRUE(std::filesystem::is_empty(folder)) << program << " " << flag << " wrote a file";
        }
}

// parse_int is given the range 0 to 65535 and must read the whole text: surrounding spaces, a
// letter O for a zero, empty text, one past the top and a value too large for long are all
// refused; v is checked only on success.
TEST(ToolCommandLine, NumbersAreReadWhole) {
    struct integer_case {
        const char* text;
        bool ok;
        long value;
    };
    for (const integer_case& c : std::vector<integer_case>{{"5", true, 5},
                                                           {"65535", true, 65535},
                                                           {"-3", false, 0},
                                                           {"5O", false, 0},
                                                           {"", false, 0},
                                                           {" 5", false, 0},
                                                           {"5 ", false, 0},
                                                           {"65536", false, 0},
                                                           {"99999999999999999999", false, 0}}) {
        long v = -1;
        EXPECT_EQ(qvs_cli::parse_int(c.text, 0, 65535, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Refused: empty text, trailing letters, nan, inf, 1e999 (which overflows a double) and a bare
    // "--".
    for (const char* bad : {"", "1.5x", "nan", "inf", "1e999", "--"}) {
        double v = 0;
        EXPECT_FALSE(qvs_cli::parse_double(bad, v)) << '"' << bad << '"';
    }
    double v = 0;
    EXPECT_TRUE(qvs_cli::parse_double("-50.5", v));
    EXPECT_EQ(v, -50.5);
}

// Compares file names only, so the list may hold full paths; with no match it returns "", and
// running that fails the test on its exit code.
std::string program_named(const std::string& name) {
    for (const std::string& p : programs())
        if (std::filesystem::path(p).filename() == name) return p;
    return "";
}

// "80O0" has a letter O in it; exit code 2 marks a bad argument, and the message quotes the
// offending text in double quotes.
TEST(ToolCommandLine, MistypedNumbersAreRefusedByName) {
    temp_folder parent;
    const std::string folder = parent / "work";
    std::filesystem::create_directory(folder);
    const run_result port = run(folder, program_named("camera_emulator"), "--port 80O0");
    EXPECT_EQ(port.code, 2);
    EXPECT_NE(port.output.find("\"80O0\""), std::string::npos) << port.output;
    for (const char* bad : {"-1", "65536", "http"})
        EXPECT_EQ(run(folder, program_named("camera_emulator"), std::string("--port ") + bad).code, 2) << bad;

    // The third argument carries the letter O; the run must refuse it with code 2, and the folder
    // must stay empty afterwards.
    const run_result angle = run(folder, program_named("scene_generator"), "rig 50 5O 0 0 0 0");
    EXPECT_EQ(angle.code, 2);
    EXPECT_NE(angle.output.find("\"5O\""), std::string::npos) << angle.output;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A second emulator cannot take the first one's port, and -1 or 65536 are refused. The program on
// a taken port exits with 1, not the 2 for a bad argument, and names the address it failed to
// listen on.
TEST(CameraEmulator, RefusesAPortThatIsTaken) {
    qvs::emulator::camera_emulator first;
    ASSERT_TRUE(first.start());
    qvs::emulator::camera_emulator second;
    EXPECT_FALSE(second.start(first.port()));
    EXPECT_FALSE(second.start(-1));
    EXPECT_FALSE(second.start(65536));

    temp_folder parent;
    const std::string folder = parent / "work";
    std::filesystem::create_directory(folder);
    const run_result r = run(folder, program_named("camera_emulator"), "--port " + std::to_string(first.port()));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos)
        << r.output;
}

}  // namespace

namespace {

// The nested output path does not exist yet, so the demo must create both levels before writing
// the calibration and table files there.
TEST(Demo, FirstHalfMakesItsFolderAndSummarises) {
    temp_folder parent;
    const std::string folder = parent / "work";
    std::filesystem::create_directory(folder);
    const run_result r = run(folder, program_named("qvs_demo"), "nested/demo");
    ASSERT_EQ(r.code, 0) << r.output;
    for (const char* name : {"calibration.cal", "lut_0.bin", "lut_3.bin"})
        EXPECT_TRUE(std::filesystem::exists(folder + "/nested/demo/" + name)) << name;
    const std::string key = "largest error ";
    const size_t at = r.output.find(key);
    ASSERT_NE(at, std::string::npos) << r.output;
    // std::stod reads the number at the start of the text after the key and ignores the rest of
    // the output; it throws if no number follows.
    EXPECT_LT(std::stod(r.output.substr(at + key.size())), 1e-4) << r.output;
    // A summary, not a line per point.
    EXPECT_LT(std::count(r.output.begin(), r.output.end(), '\n'), 12) << r.output;
}

}  // namespace
