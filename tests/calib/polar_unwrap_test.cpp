// Polar unwrap: a linear colour ramp read back at the strip's polar positions, worked out here in
// double precision; and every refusal leaves an existing destination as it was.
#include "crafted_jpeg.h"
#include "crafted_png.h"
#include "output_fixture.h"
#include "pipelines.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace output_files;
using qvs::calib::calib_export;
using qvs::calib::create_osd;
using qvs::calib::exported_code;
using qvs::calib::result_code;

// Blue = column, green = row, red = 255 - column: linear, so bilinear sampling reproduces it.
cv::Mat colour_ramp(int side) {
    // Builds a square three-channel picture in which each channel is linear in x or y. With side
    // 256 the values x, y and 255 - x all fit in a byte. With side 64 only columns 0..63 are used.
    cv::Mat ramp(side, side, CV_8UC3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) ramp.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, 255 - x);
    return ramp;
}

// Captures standard output around create_osd, so each test can compare the exact line the export
// prints. `out` is filled on success and on refusal alike.
result_code run_osd(const std::string& source, const std::string& destination, int w, int h, std::string& out) {
    testing::internal::CaptureStdout();
    const result_code rc = create_osd(source.c_str(), destination.c_str(), w, h);
    out = testing::internal::GetCapturedStdout();
    return rc;
}

}  // namespace

// For three strip sizes, including one narrower than it is tall, every strip pixel is compared
// with the ramp value at the polar position worked out below.
TEST(PolarUnwrap, StripSamplesTheRampAtItsPolarPositions) {
    temp_folder dir;
    const int side = 256;
    ASSERT_TRUE(cv::imwrite(dir / "ramp.png", colour_ramp(side)));
    struct {
        int w, h;
    } sizes[] = {{360, 64}, {101, 17}, {16, 300}};
    for (const auto& s : sizes) {
        std::string out;
        ASSERT_EQ(run_osd(dir / "ramp.png", dir / "strip.png", s.w, s.h, out), result_code::ok) << out;
        EXPECT_EQ(out, "");
        const cv::Mat strip = cv::imread(dir / "strip.png", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(strip.type(), CV_8UC3);
        ASSERT_EQ(strip.cols, s.w);
        ASSERT_EQ(strip.rows, s.h);
        const double pi = std::acos(-1.0), h = side / 2;
        int compared = 0;
        for (int j = 0; j < s.h; ++j)
            for (int i = 0; i < s.w; ++i) {
                // The column is shifted by a quarter of the width (integer division: 25 for 101
                // columns). For 360 columns, column 0 gives theta = 2*pi*90/360 = pi/2, so cos is
                // 0 and sin is 1: the sample lies below the centre, since y grows downward.
                const double theta = 2 * pi * (i + s.w / 4) / s.w;
                // Row 0 sits at radius h, the square's half side. Each row steps inward by side /
                // 2 / h pixels. For 64 rows of a 256 ramp, that is 2 pixels per row.
                const double r = h - j * (side / 2.0 / s.h);
                const double x = h + r * std::cos(theta), y = h + r * std::sin(theta);
                // Positions past the outermost pixel centres are skipped, because sampling there
                // blends in the black border. x reaches 256 only near theta = 0 at row 0.
                if (x < 0 || y < 0 || x > side - 1 || y > side - 1) continue;  // border mixes in black
                const cv::Vec3b p = strip.at<cv::Vec3b>(j, i);
                // A tolerance of one level covers rounding to bytes, because bilinear sampling
                // reproduces a linear ramp exactly.
                ASSERT_NEAR(p[0], x, 1.0) << i << "," << j;
                ASSERT_NEAR(p[1], y, 1.0) << i << "," << j;
                ASSERT_NEAR(p[2], 255 - x, 1.0) << i << "," << j;
                ++compared;
            }
        // Requiring 90 % of the pixels to be compared keeps the skip above from hollowing out the
        // check.
        EXPECT_GT(compared, s.w * s.h * 9 / 10);
    }
    // With 360 columns, column 0 looks straight down from the centre and column 90 straight left.
    std::string out;
    ASSERT_EQ(run_osd(dir / "ramp.png", dir / "strip.png", 360, 16, out), result_code::ok);
    const cv::Mat down = cv::imread(dir / "strip.png");
    // Row 8 of 16 has r = 128 - 8*8 = 64. Column 0 then samples (128, 192), so blue is 128 and
    // green 192. Column 90 has theta = pi and samples (64, 128).
    EXPECT_NEAR(down.at<cv::Vec3b>(8, 0)[0], 128, 1);
    EXPECT_NEAR(down.at<cv::Vec3b>(8, 0)[1], 128 + 64, 1);
    EXPECT_NEAR(down.at<cv::Vec3b>(8, 90)[0], 128 - 64, 1);
    EXPECT_NEAR(down.at<cv::Vec3b>(8, 90)[1], 128, 1);
}

// Each case pre-fills its destination with known bytes, runs the export, and expects the exact
// printed line and result code. The destination's bytes must be unchanged afterwards.
TEST(PolarUnwrap, RefusalsLeaveTheDestinationAsItWas) {
    temp_folder dir;
    ASSERT_TRUE(cv::imwrite(dir / "wide.png", cv::Mat(999, 1000, CV_8UC3, cv::Scalar(1, 2, 3))));
    write_all(dir / "text.png", "not a picture");
    ASSERT_TRUE(cv::imwrite(dir / "ramp.png", colour_ramp(64)));
    struct {
        std::string source, destination;
        result_code rc;
        std::string line;
    } cases[] = {
        {dir / "wide.png", dir / "old.png", result_code::out_of_range,
         "Width (1000) and height (999) must be the same\n"},
        {dir / "missing.png", dir / "old.png", result_code::input_not_opened,
         "Couldn't open: " + (dir / "missing.png") + "\n"},
        {dir / "text.png", dir / "old.png", result_code::input_not_opened,
         "Couldn't read a picture from: " + (dir / "text.png") + "\n"},
        {dir / "ramp.png", dir / "old.xyz", result_code::output_not_opened,
         "No picture writer for: " + (dir / "old.xyz") + "\n"},
        {dir / "ramp.png", dir / "old", result_code::output_not_opened,
         "No picture writer for: " + (dir / "old") + "\n"},
        {dir / "ramp.png", dir / "no_folder/old.png", result_code::output_not_opened,
         "Couldn't open: " + (dir / "no_folder/old.png") + "\n"},
    };
    for (const auto& c : cases) {
        // A destination inside a missing folder cannot be pre-filled, so neither the write nor the
        // content check applies to it.
        const bool exists = c.destination.find("no_folder") == std::string::npos;
        if (exists) write_all(c.destination, "good old file");
        std::string out;
        EXPECT_EQ(run_osd(c.source, c.destination, 64, 32, out), c.rc) << c.source;
        EXPECT_EQ(out, c.line);
        if (exists) {
            EXPECT_EQ(read_all(c.destination), "good old file") << c.destination;
        }
    }
    // After every refusal, no ".part" temporary may remain in the folder.
    EXPECT_TRUE(no_partial_files(dir.path()));
}

// The same path is both read and written. The result must be a strip of the requested size, not
// the 64 x 64 ramp.
TEST(PolarUnwrap, SourceMayBeItsOwnDestination) {
    temp_folder dir;
    ASSERT_TRUE(cv::imwrite(dir / "pic.png", colour_ramp(64)));
    std::string out;
    ASSERT_EQ(run_osd(dir / "pic.png", dir / "pic.png", 128, 16, out), result_code::ok) << out;
    const cv::Mat strip = cv::imread(dir / "pic.png");
    EXPECT_EQ(strip.cols, 128);
    EXPECT_EQ(strip.rows, 16);
}

// The runner child limits file size, so the write itself fails. Its exit status carries the
// export's numeric code for the result.
TEST(PolarUnwrap, FailedWriteReportsAndKeepsTheOldFile) {
    temp_folder dir;
    ASSERT_TRUE(cv::imwrite(dir / "ramp.png", colour_ramp(256)));
    write_all(dir / "old.png", "good old file");
    // The export's number for the failed write, as the child's exit status carries it.
    const auto exported = [](result_code rc) { return exported_code(rc, calib_export::create_osd); };
    // With a 200-byte limit the export must report output_not_opened, and the old file must keep
    // its contents.
    EXPECT_EQ(output_limit::run(200, {"osd", dir / "ramp.png", dir / "old.png", "512", "256"}),
              exported(result_code::output_not_opened));
    EXPECT_EQ(read_all(dir / "old.png"), "good old file");
    EXPECT_TRUE(no_partial_files(dir.path()));
    // The same call with room to write succeeds.
    EXPECT_EQ(output_limit::run(1 << 24, {"osd", dir / "ramp.png", dir / "old.png", "512", "256"}),
              exported(result_code::ok));
    // With a 16 MiB limit the old file is replaced: its width is now 512.
    EXPECT_EQ(cv::imread(dir / "old.png").cols, 512);
}

// The source is judged by its header before it is decoded: at most 16384 a side, square, a JPEG within
// the bounds of a camera's pictures, a format whose size is read first. A few KiB claiming 32768 x 32768
// cost nothing, and the destination stays as it was.
TEST(PolarUnwrap, SourcesPastTheBoundsAreRefusedUndecoded) {
    // Each case is a crafted file whose header alone decides the outcome. The expected line names
    // the source through a SOURCE placeholder.
    temp_folder dir;
    const auto jpeg = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    struct {
        const char* name;
        std::string bytes;
        result_code rc;
        std::string line;
    } cases[] = {
        {"huge.png", crafted_png::picture(32768, 32768, crafted_png::rgb, 8, false), result_code::input_not_opened,
         "Picture file SOURCE refused: its header claims 32768 x 32768 pixels, larger than 16384 x 16384.\n"},
        {"past.png", crafted_png::picture(16385, 16385, crafted_png::grey, 8, false), result_code::input_not_opened,
         "Picture file SOURCE refused: its header claims 16385 x 16385 pixels, larger than 16384 x 16384.\n"},
        {"scans.jpg", jpeg(crafted_jpeg::scan_bomb(3000, 4096, 4096)), result_code::input_not_opened,
         "Picture file SOURCE refused: it has more than 32 scans, more than any camera sends.\n"},
        // Not square by its header: refused as the decoded picture is, without decoding it.
        {"tall.png", crafted_png::picture(8000, 16000, crafted_png::rgb, 8, false), result_code::out_of_range,
         "Width (8000) and height (16000) must be the same\n"},
    };
    for (const auto& c : cases) {
        write_all(dir / c.name, c.bytes);
        write_all(dir / "old.png", "good old file");
        std::string out;
        EXPECT_EQ(run_osd(dir / c.name, dir / "old.png", 64, 32, out), c.rc) << c.name;
        std::string line = c.line;
        // The six letters "SOURCE" are replaced by the source path, so the line matches what the
        // export printed.
        if (line.find("SOURCE") != std::string::npos) line.replace(line.find("SOURCE"), 6, dir / c.name);
        EXPECT_EQ(out, line);
        EXPECT_EQ(read_all(dir / "old.png"), "good old file") << c.name;
    }
    // This part runs only where OpenCV has a Sun raster writer. A .ras file that OpenCV itself
    // wrote is still refused by create_osd as unreadable.
    if (cv::haveImageWriter(".ras")) {
        ASSERT_TRUE(cv::imwrite(dir / "sun.ras", colour_ramp(32)));
        std::string out;
        EXPECT_EQ(run_osd(dir / "sun.ras", dir / "old.png", 64, 32, out), result_code::input_not_opened);
        EXPECT_EQ(out, "Couldn't read a picture from: " + (dir / "sun.ras") + "\n");
    }
    EXPECT_TRUE(no_partial_files(dir.path()));
}
