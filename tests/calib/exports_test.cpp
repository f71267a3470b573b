// The exports as a caller sees them: the library is loaded at run time, beside the C library's round.
#include "qvs_calib.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Every file this test program writes goes to a fresh folder of its own, removed at the end.
const temp_folder work_folder(true);

// Holds the library opened at QVSCALIB_PATH. RTLD_NOW resolves every symbol at load, so an
// unresolved one fails dlopen instead of a later call. RTLD_LOCAL keeps its symbols, round among
// them, out of the lookup for libraries loaded afterwards.
struct library {
    void* handle = nullptr;
    library() { handle = dlopen(QVSCALIB_PATH, RTLD_NOW | RTLD_LOCAL); }
    ~library() {
        if (handle) dlclose(handle);
    }
    // Looks a name up and casts it to the function pointer type F, which has to match the export's
    // signature as the aliases below give it; a name not exported gives a null F.
    template <typename F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

// One library for the whole program: opened at the first call, shared by every test, and closed
// when statics are destroyed at exit.
library& lib() {
    static library instance;
    return instance;
}

using cal_fn = int (*)(const char*, znQVS_CAL_RESULT*);
using prod_fn = int (*)(unsigned, const char*, const char*, float, const char* const*, znQVS_CAL_PROD_RESULT*);
using lut_fn = int (*)(const char*, const char*, const char*, float, int, int);
using poly_fn = int (*)(const char*, const char*, const char*, float, int);
using osd_fn = int (*)(const char*, const char*, int, int);
using mask_fn = int (*)(int, const char* const*, const char* const*);
using version_fn = int (*)(char*);
using round_fn = double (*)(double);

// Runs f with standard output captured through googletest's internal capture, leaves its return in
// rc and returns everything it printed. The library reports failures as printed lines, which the
// tests compare exactly.
std::string capture_run(const std::function<int()>& f, int& rc) {
    testing::internal::CaptureStdout();
    rc = f();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// The handle is asserted first: with no library loaded, the lookups below would say nothing about
// the exports.
TEST(Exports, AllEightAreExported) {
    ASSERT_NE(lib().handle, nullptr) << dlerror();
    for (const char* name : {"znQVS_Cal", "znQVS_CalProd", "znQVS_CreateOsd", "znQVS_LutFromCalibration",
                             "znQVS_MaskTransform", "znQVS_PolyFromCalibration", "znQVS_Version", "round"})
        EXPECT_NE(dlsym(lib().handle, name), nullptr) << name;
    // Internal routines stay hidden.
    EXPECT_EQ(dlsym(lib().handle, "_ZN3qvs5calib13exported_codeENS0_11result_codeE"), nullptr);
}

// Ties go away from zero, not to even, so 2.5 gives 3 and -0.5 gives -1. 0.49999999999999994, the
// largest double below 0.5, must give 0: adding 0.5 to it already rounds to 1.0. 4503599627370497
// is 2^52 + 1, where doubles lie one apart, so adding 0.5 there rounds to 2^52 + 2. It and 1e300
// are already whole and must come back unchanged.
TEST(Exports, RoundIsHalfAwayFromZeroAndExactBesideLibm) {
    auto ours = lib().get<round_fn>("round");
    ASSERT_NE(ours, nullptr);
    struct {
        double in, out;
    } cases[] = {
        {2.5, 3.0},
        {-2.5, -3.0},
        {0.49, 0.0},
        {0.5, 1.0},
        {-0.5, -1.0},
        {0.0, 0.0},
        {0.49999999999999994, 0.0},
        {-0.49999999999999994, -0.0},
        {4503599627370497.0, 4503599627370497.0},
        {-4503599627370497.0, -4503599627370497.0},
        {1e300, 1e300},
        {2.4999999999999996, 2.0},
    };
    for (const auto& c : cases) EXPECT_EQ(ours(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(ours(NAN)));
    EXPECT_EQ(ours(INFINITY), INFINITY);
    // The C library's round in the same program still works and agrees.
    volatile double x = 2.5;
    // volatile makes this a real call to the C library's round at run time rather than a constant
    // worked out ahead, while ours is loaded in the same program.
    EXPECT_EQ(::round(x), 3.0);
    for (const auto& c : cases) EXPECT_EQ(ours(c.in), std::round(c.in)) << c.in;
}

// A null buffer gives -1. The buffer is first filled with 'x', so the string compare passes only
// if the library wrote both the text and its terminating null.
TEST(Exports, VersionText) {
    auto version = lib().get<version_fn>("znQVS_Version");
    EXPECT_EQ(version(nullptr), -1);
    char buffer[128];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(version(buffer), 0);
    EXPECT_STREQ(buffer, "V1.5.2");
}

// Each bad argument gives 6. The result is prefilled with 1 to 5 so that a refused call can be
// seen to leave it alone. A job file that cannot be opened also gives 6, with one printed line
// naming it.
TEST(Exports, CalArgumentChecks) {
    auto cal = lib().get<cal_fn>("znQVS_Cal");
    znQVS_CAL_RESULT result{1, 2, 3, 4, 5};
    EXPECT_EQ(cal(nullptr, &result), 6);
    EXPECT_EQ(result.max_error, 1.0);  // untouched
    EXPECT_EQ(cal("job.txt", nullptr), 6);
    int rc = 0;
    std::string out = capture_run([&] { return cal("no_such_job_file.txt", &result); }, rc);
    EXPECT_EQ(rc, 6);
    EXPECT_EQ(out, "Couldn't open: no_such_job_file.txt\n");
}

namespace {
// Binary mode writes the text byte for byte. The temporary stream closes at the end of the
// statement, so the file is complete before the library reads it.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Job text with an output name and n identical 1920 x 1080 camera entries, followed by tail, for
// example a calibration_sets block.
std::string job_with_cameras(int n, const std::string& tail = "") {
    std::string s = "output_filename: 'out.cal'\ncamera_info:\n";
    for (int i = 0; i < n; ++i) s += "  - width: 1920, height: 1080, hfov: 120, lens: 1\n";
    return s + tail;
}
}  // namespace

// One camera and nine cameras are both refused with 6. A key under calibration_sets that the
// parser does not know gives 4, with a line naming it together with its indentation.
TEST(Exports, CalCameraCountAndMappedCodes) {
    auto cal = lib().get<cal_fn>("znQVS_Cal");
    znQVS_CAL_RESULT result{9, 9, 9, 9, 9};
    int rc = 0;
    write_file("job_one.txt", job_with_cameras(1));
    capture_run([&] { return cal("job_one.txt", &result); }, rc);
    EXPECT_EQ(rc, 6);
    write_file("job_nine.txt", job_with_cameras(9));
    capture_run([&] { return cal("job_nine.txt", &result); }, rc);
    EXPECT_EQ(rc, 6);
    write_file("job_badkey.txt", job_with_cameras(2, "calibration_sets:\n  - colour: 'x'\n"));
    std::string out = capture_run([&] { return cal("job_badkey.txt", &result); }, rc);
    EXPECT_EQ(rc, 4);
    EXPECT_NE(out.find("Unrecognised calibration_sets:   - colour\n"), std::string::npos) << out;
}

// Two cameras with two one-byte "pictures" each, which no decoder can read. The run must not
// return 0, yet it gets far enough to list the matched files, and the result prefilled with 9 ends
// up cleared to zero.
TEST(Exports, CalWithValidJobFailsUntilThePipelineExists) {
    namespace fs = std::filesystem;
    fs::create_directories("pics");
    for (int c = 1; c <= 2; ++c)
        for (int k = 0; k < 2; ++k) write_file("pics/cam" + std::to_string(c) + "_" + std::to_string(k) + ".jpg", "x");
    std::string sets = "calibration_sets:\n";
    // Three sets, each over cameras 1 and 2. The doubled backslashes put cam1_\d\.jpg$ into the
    // job text: cam1_ followed by one digit and .jpg at the end of the name.
    for (int k = 0; k < 3; ++k)
        sets += "  - set_name: 's" + std::to_string(k) +
                "'\n    cameras: [1, 2]\n    board_shape: [9, 6]\n    board_scale: 25\n"
                "    filename_patterns: ['cam1_\\d\\.jpg$', 'cam2_\\d\\.jpg$']\n";
    write_file("job_valid.txt", "base_directory: 'pics'\n" + job_with_cameras(2, sets));
    auto cal = lib().get<cal_fn>("znQVS_Cal");
    znQVS_CAL_RESULT result{9, 9, 9, 9, 9};
    int rc = 0;
    std::string out = capture_run([&] { return cal("job_valid.txt", &result); }, rc);
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find("       - pics\\cam2_1.jpg"), std::string::npos) << out;
    EXPECT_EQ(result.max_error, 0.0);
    EXPECT_EQ(result.matched_count, 0.0);
}

TEST(Exports, CalProdArgumentChecks) {
    auto prod = lib().get<prod_fn>("znQVS_CalProd");
    const char* paths[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    znQVS_CAL_PROD_RESULT result{};
    struct {
        unsigned count;
        const char* in;
        const char* out;
        float radius;
        const char* const* images;
        znQVS_CAL_PROD_RESULT* result;
        std::string line;
    } cases[] = {
        {1, "in", "out", 1.5f, paths, &result, ""},
        {9, "in", "out", 1.5f, paths, &result, ""},
        {4, nullptr, "out", 1.5f, paths, &result, ""},
        {4, "in", nullptr, 1.5f, paths, &result, ""},
        {4, "in", "out", 0.19f, paths, &result, "fixture_radius :0.2~20,current value:0.19\n"},
        {4, "in", "out", 20.5f, paths, &result, "fixture_radius :0.2~20,current value:20.5\n"},
        {4, "in", "out", NAN, paths, &result, "fixture_radius :0.2~20,current value:nan\n"},
        {4, "in", "out", 1.5f, nullptr, &result, ""},
        {4, "in", "out", 1.5f, paths, nullptr, ""},
    };
    for (const auto& c : cases) {
        int rc = 0;
        std::string out = capture_run([&] { return prod(c.count, c.in, c.out, c.radius, c.images, c.result); }, rc);
        EXPECT_EQ(rc, 6) << c.count << " " << c.radius;
        EXPECT_EQ(out, c.line);
    }
    const char* with_null[4] = {"a", nullptr, "c", "d"};
    EXPECT_EQ(prod(4, "in", "out", 1.5f, with_null, &result), 6);
    // In-range radii pass the checks; the job itself must not claim success.
    for (float radius : {0.2f, 20.0f}) {
        int rc = 0;
        capture_run([&] { return prod(4, "in", "out", radius, paths, &result); }, rc);
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, 6);
    }
}

// With the last arguments given here, 0.4 is refused by both exports, and so is a null path. The
// same 0.4 passes the checks when lut's last argument is 2, so the range held for that float
// depends on the argument. With no such files, neither call may return 0.
TEST(Exports, TableAndPolygonChecks) {
    auto lut = lib().get<lut_fn>("znQVS_LutFromCalibration");
    auto poly = lib().get<poly_fn>("znQVS_PolyFromCalibration");
    int rc = 0;
    EXPECT_EQ(lut("c", "m", "o", 0.4f, 0, 1), 6);
    EXPECT_EQ(poly("c", "m", "o", 0.4f, 1), 6);
    EXPECT_EQ(lut(nullptr, "m", "o", 1.0f, 0, 1), 6);
    EXPECT_EQ(lut("c", nullptr, "o", 1.0f, 0, 1), 6);
    EXPECT_EQ(poly("c", "m", nullptr, 1.0f, 0), 6);
    capture_run([&] { return lut("c", "m", "o", 0.4f, 0, 2); }, rc);
    EXPECT_NE(rc, 6);
    EXPECT_NE(rc, 0);
    capture_run([&] { return poly("c", "m", "o", 1.0f, 1); }, rc);
    EXPECT_NE(rc, 0);
}

// Sizes outside 16 to 16384 print the range line even though the first argument is null, so the
// size is checked first. 16 x 16384 is within range, and the null argument alone refuses that
// call, without a line.
TEST(Exports, OsdAndMaskChecks) {
    auto osd = lib().get<osd_fn>("znQVS_CreateOsd");
    auto mask = lib().get<mask_fn>("znQVS_MaskTransform");
    struct {
        int w, h;
        bool line;
    } sizes[] = {{15, 100, true}, {100, 16385, true}, {16, 16384, false}};
    for (const auto& s : sizes) {
        int rc = 0;
        std::string out = capture_run([&] { return osd(nullptr, "d.png", s.w, s.h); }, rc);
        EXPECT_EQ(rc, 6);
        EXPECT_EQ(out, s.line ? "Width (" + std::to_string(s.w) + ") and height (" + std::to_string(s.h) +
                                    ") Range:16-16384\n"
                              : "");
    }
    // A count of 2 is refused because the second input name is null. 0, 9 and a null output list
    // are refused too. One input that does not exist fails and writes no output file.
    const char* in[2] = {"a.png", nullptr};
    const char* out[2] = {"a.yuv", "b.yuv"};
    EXPECT_EQ(mask(0, in, out), 6);
    EXPECT_EQ(mask(9, in, out), 6);
    EXPECT_EQ(mask(2, in, out), 6);
    EXPECT_EQ(mask(1, in, nullptr), 6);
    int rc = 0;
    capture_run([&] { return mask(1, in, out); }, rc);
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(std::filesystem::exists("a.yuv"));
}
