// Job file parser, file-name order and pattern matching.
#include "job_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

// Every file this test program writes goes to a fresh folder of its own, removed at the end.
const temp_folder work_folder(true);

// Everything one parse produces: the return code, the captured stdout and each output argument. It
// is returned through unique_ptr, so the struct does not move after the parser fills it.
struct parse_result {
    result_code rc = result_code::ok;
    std::string out;
    std::vector<qvs::camera_info> cameras;
    std::vector<calibration_set> sets;
    std::string output;
    string_store store;
};

// Binary mode stops newline translation, so the "\r\n" endings a test writes reach the parser
// unchanged.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test writes its own job file: ctest runs the tests of this program side by side.
std::unique_ptr<parse_result> parse_text(const std::string& text) {
    // The file name comes from the running test's name, so tests running side by side never share
    // a job file.
    const std::string name =
        std::string("job_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    write_file(name, text);
    auto r = std::make_unique<parse_result>();
    // Capture starts only around the parse, so out holds the parser's messages and nothing else.
    testing::internal::CaptureStdout();
    r->rc = parse_cal_config(name.c_str(), r->cameras, r->sets, r->output, r->store);
    r->out = testing::internal::GetCapturedStdout();
    return r;
}

// Writes n copies of camera_line under the camera_info header. With n = 0 only the header is
// written.
std::string cameras_text(int n,
                         const std::string& camera_line = "  - width: 1920, height: 1080, hfov: 120, lens: 1\n") {
    std::string s = "camera_info:\n";
    for (int i = 0; i < n; ++i) s += camera_line;
    return s;
}

// Writes one calibration_sets item. extra is placed between the cameras and board_shape lines and
// must carry its own indent and newline. shape is inserted raw, so malformed shapes can be fed in.
std::string set_text(const std::string& name, const std::string& cameras, const std::string& patterns,
                     const std::string& extra = "", const std::string& shape = "[9, 6]") {
    return "  - set_name: '" + name + "'\n    cameras: " + cameras + "\n" + extra + "    board_shape: " + shape +
           "\n    board_scale: 25.5\n    filename_patterns: " + patterns + "\n";
}

// A folder of pictures made for the tests.
void make_pictures(const std::string& dir, const std::vector<std::string>& names) {
    // Clearing the folder first keeps files left over from an earlier run from adding matches.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Only the names matter to the parser. Each file's content is a single "x".
    for (const auto& n : names) write_file(dir + "/" + n, "x");
}

}  // namespace

// These cases show digits compared one character at a time rather than as numbers, so 10.jpg comes
// before 9.jpg. Letters come before digits, case is ignored and a prefix comes first. img_2
// against IMG_10 therefore comes down to '2' against '1'.
TEST(NaturalLess, Orderings) {
    struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"10.jpg", "9.jpg", true},
        {"9.jpg", "10.jpg", false},
        {"a.jpg", "1.jpg", true},
        {"1.jpg", "a.jpg", false},
        {"a.jpg", "B.jpg", true},
        {"B.jpg", "a.jpg", false},
        {"", "a", true},
        {"a", "", false},
        {"", "", false},
        {"abc", "abc", false},
        {"ab", "abc", true},
        {"A1", "a2", true},
        {"img_2", "IMG_10", false},
    };
    for (const auto& c : cases) EXPECT_EQ(natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
    std::vector<std::string> names = {"9.jpg", "b.jpg", "10.jpg", "A.jpg", "..", "."};
    // sort_names uses the same order, so "." and ".." come before any letter or digit.
    sort_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.jpg", "b.jpg", "10.jpg", "9.jpg"}));
}

// From these cases, the matcher supports \d with + or *, one [0-9], '.' as a single character, a
// leading ^ and a trailing $, and it is case-sensitive. The [0-9] message echoes the pattern with
// its first [0-9] already turned into \d. A pattern without $ that meets a longer name, and a
// pattern starting with *, return internal rather than bad_contents.
TEST(MatchPattern, Cases) {
    struct {
        const char* pattern;
        const char* name;
        result_code rc;
        bool matched;
        const char* line;  // expected output, or nullptr for none
    } cases[] = {
        {"cam\\d+\\.jpg$", "cam12.jpg", result_code::ok, true, ""},
        {"cam\\d+\\.jpg$", "cam.jpg", result_code::ok, false, ""},
        {"cam\\d+\\.jpg$", "cam12.jpg.bak", result_code::ok, false,
         "Pattern '$' found before end of search.\n  Pattern: cam\\d+\\.jpg$\n  Search: cam12.jpg.bak\n. 0\n"},
        // A name shorter than the pattern is simply not a match.
        {"cam\\d+\\.jpg$", "cam1", result_code::ok, false, ""},
        {"IMG_\\d*\\.png$", "IMG_.png", result_code::ok, true, ""},
        {"IMG_\\d*$", "IMG_", result_code::ok, true, ""},
        {"frame_\\d+$", "frame_123", result_code::ok, true, ""},
        {"cam[0-9]\\.jpg$", "cam7.jpg", result_code::ok, true, ""},
        {"cam[0-9][0-9]$", "cam77", result_code::bad_contents, false,
         "Pattern '[' not supported (except one '[0-9]' occurrence).\n  Pattern: cam\\d[0-9]$\n"},
        {"c(a)m", "cam", result_code::bad_contents, false, "Pattern '(' not supported.\n  Pattern: c(a)m\n"},
        {"^cam.\\.jpg$", "camX.jpg", result_code::ok, true, ""},
        {"^", "cam", result_code::bad_contents, false, "Pattern prematurely ended after '^': ^\n"},
        {"c^am", "cam", result_code::ok, false,
         "Pattern '^' not found at beginning of search.\n  Pattern: c^am\n  Search: cam\n"},
        {"cam\\", "cam1", result_code::bad_contents, false, "Pattern prematurely ended after '\\': cam\\\n"},
        {"cam\\w", "cam1", result_code::bad_contents, false,
         "Unrecognised special character: \\w in pattern: cam\\w\n"},
        {"ca.*m", "cam", result_code::bad_contents, false,
         "'.' wildcard not supported with '+' or '*' in pattern: ca.*m\n"},
        {"*cam", "cam", result_code::internal, false, "Internal logic error with *\n"},
        {"cam", "camera", result_code::internal, false, "Unexpected non match case\n"},
        {"x\\d*+y$", "xy", result_code::ok, false, ""},
        {"x\\d*+y$", "x12y", result_code::ok, true, ""},
        {"Cam", "cam", result_code::ok, false, ""},
    };
    for (const auto& c : cases) {
        // matched starts as the opposite of the expected answer, so a matcher that never writes it
        // fails the check.
        bool matched = !c.matched;
        testing::internal::CaptureStdout();
        const result_code rc = match_pattern(c.pattern, c.name, matched);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc) << c.pattern << " on " << c.name;
        // matched is only pinned down on success. After an error its value is not checked.
        if (rc == result_code::ok) {
            EXPECT_EQ(matched, c.matched) << c.pattern << " on " << c.name;
        }
        // The output is compared exactly. An empty line means the call must print nothing.
        EXPECT_EQ(out, c.line) << c.pattern << " on " << c.name;
    }
}

// Two cameras need at least 2 * 2 - 1 = 3 sets, hence three. "cam1" is shorter than either pattern
// and "notes.txt" matches neither, so each camera gets two files. CRLF endings on the first lines
// must parse like plain newlines.
TEST(JobFile, ParsesCamerasSetsAndFiles) {
    make_pictures("jf_pics", {"cam1_10.jpg", "cam1_9.jpg", "cam2_1.jpg", "cam2_2.jpg", "cam1", "notes.txt"});
    std::string text =
        "base_directory: 'jf_pics'\r\noutput_filename: 'out/rig.cal'\r\n" + cameras_text(2) + "calibration_sets:\n";
    for (int k = 0; k < 3; ++k)
        text += set_text("set" + std::to_string(k), "[1, 2]", "['cam1_\\d+\\.jpg$', 'cam2_\\d\\.jpg$']");
    auto r = parse_text(text);
    ASSERT_EQ(r->rc, result_code::ok) << r->out;
    // The forward slash in the output name comes back as a backslash. Picture paths are joined
    // with backslashes too.
    EXPECT_EQ(r->output, "out\\rig.cal");
    ASSERT_EQ(r->cameras.size(), 2u);
    EXPECT_EQ(r->cameras[1].width, 1920);
    EXPECT_EQ(r->cameras[1].height, 1080);
    EXPECT_FLOAT_EQ(r->cameras[1].hfov, 120.0f);
    EXPECT_EQ(r->cameras[1].lens, 1);
    ASSERT_EQ(r->sets.size(), 3u);
    const calibration_set& s = r->sets[2];
    EXPECT_STREQ(s.set_prefix, "set2");
    EXPECT_EQ(s.board_shape[0], 9);
    EXPECT_EQ(s.board_shape[1], 6);
    EXPECT_FLOAT_EQ(s.board_scale, 25.5f);
    ASSERT_EQ(s.cameras.size(), 2u);
    EXPECT_EQ(s.cameras[1].id, 2);
    ASSERT_EQ(s.cameras[0].files.size(), 2u);
    EXPECT_STREQ(s.cameras[0].files[0], "jf_pics\\cam1_10.jpg");  // natural order: 10 before 9
    EXPECT_STREQ(s.cameras[0].files[1], "jf_pics\\cam1_9.jpg");
    // The printed summary numbers cameras and sets from 0 while set camera ids are 1-based. It
    // also shows "save frames: true" and file_type 0, which the job text never sets.
    EXPECT_NE(r->out.find("Starting calibration with the following parameters...\n Output file: out\\rig.cal\n"
                          " Camera parameters (2):\n   0 - width: 1920, height: 1080, hfov: 120, lens: 1\n"),
              std::string::npos)
        << r->out;
    EXPECT_NE(r->out.find("   2\n    - set_prefix: set2\n    - board shape: 9, 6\n    - board scale: 25.5\n"
                          "    - save frames: true\n    - cameras (2):\n     + id: 1\n     + file_type: 0\n"
                          "     + files (2):\n       - jf_pics\\cam1_10.jpg\n"),
              std::string::npos)
        << r->out;
}

// "width:1920" has no space after the colon, and the value is read from two characters past ':',
// giving 920. The second camera continues onto a second line. Each set is one comma-separated
// line.
TEST(JobFile, SeveralKeysOnOneLineAndValueStartsTwoAfterColon) {
    make_pictures("jf_one", {"a1.png", "b1.png"});
    std::string text = "base_directory: 'jf_one'\ncamera_info:\n  - width:1920, height: 1080, hfov: 90, lens: 0\n"
                       "  - width: 640, height: 480\n    hfov: 60, lens: 0\ncalibration_sets:\n";
    for (int k = 0; k < 3; ++k)
        text += "  - set_name: 's', cameras: [1, 2], board_shape: [4, 3], board_scale: 1, "
                "filename_patterns: ['a\\d\\.png$', 'b\\d\\.png$']\n";
    auto r = parse_text(text);
    ASSERT_EQ(r->rc, result_code::ok) << r->out;
    EXPECT_EQ(r->cameras[0].width, 920);  // the value starts two characters after ':'
    EXPECT_EQ(r->cameras[1].height, 480);
    EXPECT_FLOAT_EQ(r->cameras[1].hfov, 60.0f);
    EXPECT_EQ(r->sets[0].board_shape[1], 3);
    // 'b\d\.png$' matches only b1.png, so camera 2 gets one file.
    ASSERT_EQ(r->sets[0].cameras[1].files.size(), 1u);
}

// Three cameras need at least 2 * 3 - 1 = 5 sets. A single subdir entry serves all three cameras,
// so camera 3 reads jf_sub\a.
TEST(JobFile, Subdirectories) {
    make_pictures("jf_sub/a", {"x1.jpg"});
    make_pictures("jf_sub/b", {"x2.jpg"});
    std::string head = "base_directory: 'jf_sub'\n" + cameras_text(3) + "calibration_sets:\n";
    std::string one;
    for (int k = 0; k < 5; ++k)
        one += set_text("s", "[1, 2, 3]", "['x\\d\\.jpg$', 'x\\d\\.jpg$', 'x\\d\\.jpg$']", "    subdir: ['a']\n");
    auto r = parse_text(head + one);
    ASSERT_EQ(r->rc, result_code::ok) << r->out;
    EXPECT_STREQ(r->sets[0].cameras[2].files[0], "jf_sub\\a\\x1.jpg");

    // Only one set is given, yet the message concerns subdirectories: two entries for three
    // cameras is caught before any set-count check.
    auto two = parse_text(
        head + set_text("s", "[1, 2, 3]", "['x\\d\\.jpg$', 'x\\d\\.jpg$', 'x\\d\\.jpg$']", "    subdir: ['a', 'b']\n"));
    EXPECT_EQ(two->rc, result_code::bad_contents);
    EXPECT_EQ(two->out, "Found less subdirectories (2) than cameras (3)\n");
}

// Each case holds the shortest job text that reaches its check. Several stop partway through a
// set, since the parser reports the first problem it meets.
TEST(JobFile, Rejections) {
    make_pictures("jf_rej", {"c1.jpg", "c2.jpg", "IMG_", "cam1"});
    const std::string base = "base_directory: 'jf_rej'\n";
    const std::string pats = "['c1\\.jpg$', 'c2\\.jpg$']";
    // Writes n identical two-camera sets with the given board shape, matching c1.jpg and c2.jpg.
    auto sets = [&](int n, const std::string& shape = "[9, 6]") {
        std::string s = "calibration_sets:\n";
        for (int k = 0; k < n; ++k) s += set_text("s", "[1, 2]", pats, "", shape);
        return s;
    };
    struct {
        std::string text;
        result_code rc;
        std::string line;  // a line the output must hold ("" = no output at all)
    } cases[] = {
        {"colour: 'x'\n", result_code::bad_contents, "Unrecognised id: colour\n"},
        {"output_filename: 'a': 'b'\n", result_code::bad_contents, "Unrecognised id: output_filename\n"},
        {"output_filename: a\n", result_code::bad_contents, "Badly formed line: a\n"},
        {"output_filename:\n", result_code::bad_contents, "Badly formed line: \n"},
        {base + cameras_text(2, "  - width: 10, height: 10, hfov: 10\n") + sets(3), result_code::bad_contents,
         "Camera Details incomplete\nDetails present were: Width 1, Height 1, Hfov 1, Lens 0\n"},
        {base + cameras_text(2, "  - width: 10, height: 10, hfov: 10, lens: 3\n"), result_code::bad_contents,
         "Lens expects 0, 1 or 2, got: '3', in line:   - width: 10, height: 10, hfov: 10, lens: 3\n"},
        {base + cameras_text(2, "  - width: 10, height: 10, hfov: 10, depth: 3\n"), result_code::bad_contents,
         "Unrecognised camera_info:  depth\n"},
        {base + cameras_text(2, "  - width: 99999999999, height: 10, hfov: 10, lens: 0\n"), result_code::bad_contents,
         "Number out of range in line:"},
        {base + cameras_text(2, "  - width: 10, height: 10, hfov: 0, lens: 1\n") + sets(3), result_code::out_of_range,
         "Hfov of camera 1"},
        {base + cameras_text(2, "  - width: 10, height: 10, hfov: 180, lens: 0\n") + sets(3), result_code::out_of_range,
         "Hfov of camera 1"},
        {base + "camera_info:\n    width: 10\n", result_code::bad_contents, "Camera detail before the first '-' item"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n    cameras: []\n", result_code::bad_contents,
         "cameras list is empty in line:"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 3]\n",
         result_code::bad_contents, "Camera id out of range (1..2), got: '3'"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n    cameras: 1, 2\n",
         result_code::bad_contents, "cameras '[' not in expected location in line: 1, 2\n"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name:\n", result_code::bad_contents,
         "Missing value after ':'"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's' cameras: [1]\n", result_code::bad_contents,
         "Missing ',' between keys"},
        {base + cameras_text(2) + "calibration_sets:\n    set_name: 's'\n", result_code::bad_contents,
         "Calibration set detail before the first '-' item"},
        {base + cameras_text(2) + sets(3, "[2, 6]"), result_code::out_of_range, ""},
        {base + cameras_text(2) + sets(3, "[9, 2]"), result_code::out_of_range, ""},
        {base + cameras_text(2) + sets(3, "[9, 100000]"), result_code::out_of_range, "board_shape too large"},
        {base + cameras_text(2) + sets(3, "9, 6"), result_code::bad_contents,
         "board_shape '[' not in expected location in line:"},
        {base + cameras_text(2) + sets(3, "[9 6]"), result_code::bad_contents,
         "board_shape ''' not in expected location in line:"},
        {base + cameras_text(2) + sets(3, "[9, 6"), result_code::bad_contents,
         "board_shape ']' not in expected location in line:"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n    board_scale: 0\n",
         result_code::out_of_range, "board_scale must be above 0, got: 0\n"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n    board_scale: -2\n",
         result_code::out_of_range, "board_scale must be above 0, got: -2\n"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n  - set_name: 't'\n",
         result_code::bad_contents,
         "Calibration Struct details incomplete\nDetails present were: set_name 1, subdir(optional) 0, cameras 0, "
         "filename_patterns 0, board_shape 0, board_scale 0\n"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n", result_code::bad_contents,
         "Calibration Struct details incomplete\nDetails present were: set_name 1, subdir (optional)0, cameras 0, "
         "filename_patterns 0, board_shape 0, board_scale 0\n"},
        {base + cameras_text(3) + sets(4), result_code::bad_contents,
         "Invalid number of calibration sets supplied: 4, should be at least 2*num cameras-1, ideally more\n"},
        {base + cameras_text(0) + "calibration_sets:\n", result_code::bad_contents,
         "Invalid number of camera details supplied: 0, should be in  1..8\n"},
        {base + cameras_text(2) +
             "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 2]\n"
             "    filename_patterns: ['a', 'b', 'c']\n",
         result_code::bad_contents, "Found more patterns than cameras in line:"},
        {base + cameras_text(2) +
             "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 2]\n"
             "    filename_patterns: ['c1\\.jpg$']\n",
         result_code::bad_contents, "Found inconsistent patterns (1) and cameras (2) in line:"},
        {base + cameras_text(2) +
             "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 2]\n"
             "    filename_patterns: ['c[0-9]\\.jpg$', 'c(\\.jpg$']\n",
         result_code::bad_contents, "Pattern '(' not supported."},
        {base + cameras_text(2) +
             "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 2]\n"
             "    filename_patterns: ['c', 'c2\\.jpg$']\n",
         result_code::internal, "Unexpected non match case\n"},
        {"base_directory: 'jf_no_such_dir'\n", result_code::bad_contents, "Error("},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 2\n",
         result_code::bad_contents, "cameras ']' not in expected location in line: [1, 2\n"},
        {base + cameras_text(9) + "calibration_sets:\n", result_code::bad_contents,
         "Invalid number of camera details supplied: 9, should be in  1..8\n"},
        {base + cameras_text(2) +
             "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 2]\n"
             "    subdir: ['a', 'b', 'c']\n    filename_patterns: ['c1', 'c2']\n",
         result_code::bad_contents, "Found more subdirectories (3) than cameras (2)\n"},
        {base + cameras_text(2) +
             "calibration_sets:\n  - set_name: 's'\n    cameras: [1, 2]\n"
             "    filename_patterns: ['c1\\.jpg$', 'c2\\.jpg$']\n"
             "    filename_patterns: ['c1\\.jpg$', 'c2\\.jpg$']\n",
         result_code::internal, "Internal error, file_names should be empty here.\n"},
        {base + cameras_text(2) + "calibration_sets:\n  - set_name: 's'\n    shape: 1\n", result_code::bad_contents,
         "Unrecognised calibration_sets:     shape\n"},
    };
    // parse_text reuses one file name within this test, so each case overwrites the previous job
    // file. An empty expected line demands no output at all; otherwise it must appear somewhere in
    // the output.
    for (const auto& c : cases) {
        auto r = parse_text(c.text);
        EXPECT_EQ(r->rc, c.rc) << c.text << "\n--- output:\n" << r->out;
        if (c.line.empty()) {
            EXPECT_EQ(r->out, "") << c.text;
        } else {
            EXPECT_NE(r->out.find(c.line), std::string::npos) << c.text << "\n--- output:\n" << r->out;
        }
    }
}

// The stray names "c" and "IMG_" sit beside the pictures and must not disturb matching.
TEST(JobFile, StrayNamesAndEmptySets) {
    make_pictures("jf_stray", {"c1_1.jpg", "c2_1.jpg", "c", "IMG_"});
    std::string text = "base_directory: 'jf_stray'\n" + cameras_text(2) + "calibration_sets:\n";
    for (int k = 0; k < 3; ++k) text += set_text("s", "[1, 2]", "['c1_\\d\\.jpg$', 'c2_\\d\\.jpg$']");
    // A set whose first camera matched nothing is kept but not printed, and raises no error.
    text += set_text("empty", "[1, 2]", "['z\\d\\.jpg$', 'c2_\\d\\.jpg$']");
    auto r = parse_text(text);
    ASSERT_EQ(r->rc, result_code::ok) << r->out;
    EXPECT_EQ(r->sets.size(), 4u);
    EXPECT_EQ(r->out.find("set_prefix: empty"), std::string::npos);

    // A later camera without files in a printed set is an error.
    std::string bad = "base_directory: 'jf_stray'\n" + cameras_text(2) + "calibration_sets:\n";
    // Camera 2's pattern z\d matches nothing, so each set lists zero files for it and the job
    // fails after printing that set.
    for (int k = 0; k < 3; ++k) bad += set_text("s", "[1, 2]", "['c1_\\d\\.jpg$', 'z\\d\\.jpg$']");
    auto e = parse_text(bad);
    EXPECT_EQ(e->rc, result_code::bad_contents);
    EXPECT_NE(e->out.find("     + files (0):\n\nError: zero files in set not allowed\n"), std::string::npos) << e->out;
}

// No file is written, so the parser must report the missing job and return input_not_opened.
TEST(JobFile, MissingFile) {
    std::vector<qvs::camera_info> cameras;
    std::vector<calibration_set> sets;
    std::string output;
    string_store store;
    testing::internal::CaptureStdout();
    const result_code rc = parse_cal_config("jf_missing.txt", cameras, sets, output, store);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open: jf_missing.txt\n");
    EXPECT_EQ(rc, result_code::input_not_opened);
}

// The fit's bounds are optional top-level lines: absent they are 0.5 and 3 px; a value that is not a
// positive number of pixels refuses the job by name.
TEST(JobFile, FitBounds) {
    make_pictures("jf_bounds", {"cam1_1.jpg", "cam2_1.jpg"});
    // Three two-camera sets, the least two cameras allow. Each case only varies the bound lines
    // placed above this body.
    const std::string body = cameras_text(2) + "calibration_sets:\n" +
                             set_text("a", "[1, 2]", "['cam1_\\d\\.jpg$', 'cam2_\\d\\.jpg$']") +
                             set_text("b", "[1, 2]", "['cam1_\\d\\.jpg$', 'cam2_\\d\\.jpg$']") +
                             set_text("c", "[1, 2]", "['cam1_\\d\\.jpg$', 'cam2_\\d\\.jpg$']");
    // mean and max are the values expected in bounds after the call. A rejected line leaves them
    // at 0.5 and 3, the same as when the lines are absent.
    struct bound_case {
        std::string lines;
        result_code rc;
        double mean, max;
        std::string printed;
    } cases[] = {
        {"", result_code::ok, 0.5, 3.0, ""},
        {"max_reprojection_error: 2.5\nmax_average_reprojection_error: 0.25\n", result_code::ok, 0.25, 2.5, ""},
        {"max_reprojection_error: 0\n", result_code::bad_contents, 0.5, 3.0,
         "Invalid value for max_reprojection_error: 0, should be a positive number of pixels\n"},
        {"max_average_reprojection_error: 1px\n", result_code::bad_contents, 0.5, 3.0,
         "Invalid value for max_average_reprojection_error: 1px, should be a positive number of pixels\n"},
    };
    for (const bound_case& c : cases) {
        // This test writes the file itself rather than calling parse_text, because parse_text does
        // not pass a fit_bounds.
        write_file("jf_bounds.txt", "base_directory: 'jf_bounds'\n" + c.lines + body);
        std::vector<qvs::camera_info> cameras;
        std::vector<calibration_set> sets;
        std::string output;
        string_store store;
        fit_bounds bounds;
        testing::internal::CaptureStdout();
        const result_code rc = parse_cal_config("jf_bounds.txt", cameras, sets, output, store, &bounds);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc) << c.lines << out;
        // Exact comparison is fine here: 0.5, 3, 2.5 and 0.25 are all exact in binary.
        EXPECT_EQ(bounds.mean_error, c.mean) << c.lines;
        EXPECT_EQ(bounds.max_error, c.max) << c.lines;
        if (!c.printed.empty()) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
    }
}
