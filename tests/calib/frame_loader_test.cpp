// The frame and mask loader: every file type, every failure line and code, sizes checked, never resized;
// grey picture files read straight as grey give the pixels the colour path gives; headers read by hand
// give the size the image reader decodes, and a picture of another size by its header is not decoded.
#include "crafted_jpeg.h"
#include "crafted_png.h"
#include "frame_loader.h"
#include "picture_header.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using qvs::calib::load_gray_frame;
using qvs::calib::result_code;
namespace fs = std::filesystem;

namespace {

// Each test gets a folder of its own under the system temp folder, named by process id and test
// name, so two runs or two tests don't share files. The folder is cleared before use in case an
// earlier run left it behind.
class FrameLoader : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qvs_frame_loader_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // TearDown also runs after a failed test, so the folder is removed either way.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Stores exactly the given bytes, embedded zeros included when the string was built with a
    // length, and returns the full path. The file is closed by the end of the statement.
    std::string write_bytes(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    // Runs the loader and keeps what it printed.
    result_code load(cv::Mat& out, const char* p, int type, int w, int h) {
        testing::internal::CaptureStdout();
        const result_code rc = load_gray_frame(out, p, type, w, h);
        printed_ = testing::internal::GetCapturedStdout();
        return rc;
    }

    fs::path dir_;
    // Replaced on every load call, so each check sees only that call's output.
    std::string printed_;
};

// Two bytes per sample, low byte first, with bits above 16 dropped; for example 1023 becomes 0xFF
// then 0x03.
std::string le16(const std::vector<unsigned>& samples) {
    std::string s;
    for (unsigned v : samples) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    }
    return s;
}

}  // namespace

// Types 1 to 4 read one byte per pixel, row by row. The first six bytes fill the 3 x 2 frame, the
// last two are left unread without complaint, and nothing is printed on success.
TEST_F(FrameLoader, RawEightBitLoadsRowByRowAndIgnoresExtraBytes) {
    for (int type : {1, 2, 3, 4}) {
        const std::string p = write_bytes("raw8.bin", std::string("\x01\x02\x03\x04\x05\x06\xFF\xEE", 8));
        cv::Mat m;
        ASSERT_EQ(load(m, p.c_str(), type, 3, 2), result_code::ok) << type;
        EXPECT_EQ(printed_, "");
        ASSERT_EQ(m.type(), CV_8UC1);
        EXPECT_EQ(m.at<unsigned char>(0, 0), 1);
        EXPECT_EQ(m.at<unsigned char>(0, 2), 3);
        EXPECT_EQ(m.at<unsigned char>(1, 0), 4);
        EXPECT_EQ(m.at<unsigned char>(1, 2), 6);
    }
}

// Types 5 to 8 read little-endian 16-bit samples, shift each right by 2 and keep the low 8 bits:
// 1023 >> 2 is 255, 4 >> 2 is 1, 3 >> 2 is 0 and 512 >> 2 is 128.
TEST_F(FrameLoader, RawSixteenBitKeepsLowEightBitsOfTenBitSample) {
    const std::string p = write_bytes("raw16.bin", le16({1023, 4, 3, 1024, 0xFFFF, 512}));
    for (int type : {5, 6, 7, 8}) {
        cv::Mat m;
        ASSERT_EQ(load(m, p.c_str(), type, 3, 2), result_code::ok) << type;
        EXPECT_EQ(m.at<unsigned char>(0, 0), 255);
        EXPECT_EQ(m.at<unsigned char>(0, 1), 1);
        EXPECT_EQ(m.at<unsigned char>(0, 2), 0);
        EXPECT_EQ(m.at<unsigned char>(1, 0), 0);    // 1024 >> 2 = 256: only the low 8 bits count
        EXPECT_EQ(m.at<unsigned char>(1, 1), 255);  // 0xFFFF >> 2 = 0x3FFF
        EXPECT_EQ(m.at<unsigned char>(1, 2), 128);
    }
}

// The line names row j and column i of the first sample that could not be read whole. Five bytes
// for a 3 x 2 frame of bytes end before row 1, column 2. Eleven bytes of 16-bit samples hold five
// whole samples and half of the sixth, and that half still counts as missing, so type 5 stops at
// the same place. An empty file stops at 0, 0.
TEST_F(FrameLoader, ShortRawFileNamesTheFirstMissingSample) {
    struct {
        int type;
        std::string bytes;
        const char* line;
    } cases[] = {
        {1, std::string(3 * 2 - 1, 'a'), "File read ended too early (j=1, i=2, filetype=1)\n"},
        {4, std::string(2, 'a'), "File read ended too early (j=0, i=2, filetype=4)\n"},
        {5, std::string(3 * 2 * 2 - 1, 'a'), "File read ended too early (j=1, i=2, filetype=5)\n"},
        {8, std::string(), "File read ended too early (j=0, i=0, filetype=8)\n"},
    };
    for (const auto& c : cases) {
        const std::string p = write_bytes("short.bin", c.bytes);
        cv::Mat m;
        EXPECT_EQ(load(m, p.c_str(), c.type, 3, 2), result_code::bad_contents) << c.type;
        EXPECT_EQ(printed_, c.line);
    }
}

// A picture file (type 0) is turned to grey with the usual weights. Blue is 10 here, so 0.114 * 10
// + 0.587 * 200 + 0.299 * 30 is about 127.5, and a tolerance of 1 covers the rounding.
TEST_F(FrameLoader, PictureFileBecomesGrayAndMustHaveTheExactSize) {
    cv::Mat colour(4, 5, CV_8UC3, cv::Scalar(10, 200, 30));  // B, G, R
    const std::string png = path("pic.png");
    ASSERT_TRUE(cv::imwrite(png, colour));
    cv::Mat m;
    ASSERT_EQ(load(m, png.c_str(), 0, 5, 4), result_code::ok);
    EXPECT_EQ(printed_, "");
    ASSERT_EQ(m.type(), CV_8UC1);
    EXPECT_NEAR(m.at<unsigned char>(2, 3), 0.114 * 10 + 0.587 * 200 + 0.299 * 30, 1.0);
}

// The cases show the order of checks. A null path comes first, then the size: a missing file with
// height -1 still gets the size line. Opening comes before the type: type 9 on a missing file is
// an open error, while on a file that exists it is unrecognised. exported_code gives callers 6 for
// argument errors, 4 for an unopened picture and 2 for a wrong size.
TEST_F(FrameLoader, FailuresGiveTheirLineAndCode) {
    cv::Mat colour(4, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    const std::string png = path("pic.png");
    ASSERT_TRUE(cv::imwrite(png, colour));
    const std::string raw = write_bytes("raw.bin", std::string(100, 'x'));
    const std::string missing = path("missing.png");
    const std::string text = write_bytes("text.png", "not a picture");
    struct {
        const char* p;
        int type, w, h;
        result_code rc;
        int exported;  // what the library's callers have always been given
        std::string line;
    } cases[] = {
        {nullptr, 0, 0, 4, result_code::missing_path, 6, "No filename was given\n"},
        {png.c_str(), 0, 0, 4, result_code::out_of_range, 6,
         "Width (0) and height (4) must be greater than zero for file: " + png + "\n"},
        {missing.c_str(), 1, 5, -1, result_code::out_of_range, 6,
         "Width (5) and height (-1) must be greater than zero for file: " + missing + "\n"},
        {raw.c_str(), 9, 5, 4, result_code::out_of_range, 6, "Filetype 9 not recognised\n"},
        {raw.c_str(), -1, 5, 4, result_code::out_of_range, 6, "Filetype -1 not recognised\n"},
        {missing.c_str(), 9, 5, 4, result_code::picture_not_opened, 4, "Error opening file " + missing + "\n"},
        {missing.c_str(), 0, 5, 4, result_code::picture_not_opened, 4, "Error opening image file " + missing + "\n"},
        {text.c_str(), 0, 5, 4, result_code::picture_not_opened, 4, "Error opening image file " + text + "\n"},
        {png.c_str(), 0, 5, 5, result_code::wrong_picture_size, 2, ""},
        {png.c_str(), 0, 6, 4, result_code::wrong_picture_size, 2, ""},
    };
    for (const auto& c : cases) {
        cv::Mat m;
        const result_code rc = load(m, c.p, c.type, c.w, c.h);
        EXPECT_EQ(rc, c.rc) << c.line;
        EXPECT_EQ(qvs::calib::exported_code(rc), c.exported) << c.line;
        // A wrong size has no fixed line. Only its start and end are compared, since the value
        // after data= is not pinned by this test.
        if (!c.line.empty()) {
            EXPECT_EQ(printed_, c.line);
        } else {
            const std::string head = "Bad or no Image Data for file " + png + " (data=";
            // rfind from position 0 returns 0 only when printed_ starts with head.
            EXPECT_EQ(printed_.rfind(head, 0), 0u) << printed_;
            const std::string tail =
                ", rows=4, cols=5, width=" + std::to_string(c.w) + ", height=" + std::to_string(c.h) + ")\n";
            EXPECT_NE(printed_.find(tail), std::string::npos) << printed_;
        }
    }
}

// Every forward slash in the path becomes a backslash, and the raw file still opens with the right
// bytes.
TEST_F(FrameLoader, BackslashPathsOpenThroughThePlatformSpelling) {
    write_bytes("raw.bin", std::string(6, '\x07'));
    std::string p = path("raw.bin");
    for (char& c : p)
        if (c == '/') c = '\\';
    cv::Mat m;
    ASSERT_EQ(load(m, p.c_str(), 1, 3, 2), result_code::ok) << printed_;
    EXPECT_EQ(m.at<unsigned char>(1, 2), 7);
}

// picture_file_is_grey must be true for 8-bit grey PNG and for JPEG, whether baseline, progressive
// or with a comment segment first. It must be false for colour, 16-bit grey and BMP. Whichever
// path the loader takes, its pixels must equal imread in colour followed by cvtColor to grey.
TEST_F(FrameLoader, GreyFilesDecodeStraightToTheSamePixelsAsThroughColour) {
    cv::Mat grey(48, 64, CV_8UC1), colour(48, 64, CV_8UC3);
    cv::randu(grey, 0, 256);
    cv::randu(colour, 0, 256);
    cv::Mat wide;
    // Scaling by 257 spreads 0..255 over the whole 16-bit range, since 255 * 257 is 65535.
    grey.convertTo(wide, CV_16U, 257.0);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", grey, jpeg));
    // A comment segment before the frame header: the header is found past it.
    std::string commented(jpeg.begin(), jpeg.end());
    // After the two-byte start marker comes a comment segment: its marker, a length of 5 that
    // counts the two length bytes themselves, and three bytes of text. That is seven bytes in all.
    commented.insert(2, std::string("\xFF\xFE\x00\x05hi!", 7));
    struct {
        std::string file;
        bool grey;
    } cases[] = {
        {path("grey.png"), true},        {path("grey.jpg"), true},    {write_bytes("commented.jpg", commented), true},
        {path("progressive.jpg"), true}, {path("colour.png"), false}, {path("colour.jpg"), false},
        {path("wide.png"), false},  // 16-bit grey: the colour path makes it 8-bit
        {path("grey.bmp"), false},
    };
    ASSERT_TRUE(cv::imwrite(path("grey.png"), grey));
    ASSERT_TRUE(cv::imwrite(path("grey.jpg"), grey));
    // A progressive frame has a header marker of its own, and it must be recognised as grey too.
    ASSERT_TRUE(cv::imwrite(path("progressive.jpg"), grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    ASSERT_TRUE(cv::imwrite(path("colour.png"), colour));
    ASSERT_TRUE(cv::imwrite(path("colour.jpg"), colour));
    ASSERT_TRUE(cv::imwrite(path("wide.png"), wide));
    ASSERT_TRUE(cv::imwrite(path("grey.bmp"), grey));
    for (const auto& c : cases) {
        EXPECT_EQ(qvs::calib::picture_file_is_grey(c.file.c_str()), c.grey) << c.file;
        cv::Mat through_colour, m;
        cv::cvtColor(cv::imread(c.file, cv::IMREAD_COLOR), through_colour, cv::COLOR_BGR2GRAY);
        ASSERT_EQ(load(m, c.file.c_str(), 0, 64, 48), result_code::ok) << c.file << printed_;
        // countNonZero over the comparison mask counts the pixels that differ, and none may.
        EXPECT_EQ(cv::countNonZero(m != through_colour), 0) << c.file;
    }
    // Headers cut short or not pictures at all are not taken for grey.
    for (const std::string& bytes : {std::string("\x89PNG\r\n\x1A\n\x00\x00", 10), std::string("\xFF\xD8", 2),
                                     std::string("\xFF\xD8\xFF\xE0\x00", 5), std::string("\xFF\xD8\xFF\xDA", 4),
                                     commented.substr(0, 12), std::string("not a picture")})
        EXPECT_FALSE(qvs::calib::picture_file_is_grey(write_bytes("cut", bytes).c_str()));
}

// Each format's header, read by hand, against the picture the image reader makes of the same file.
TEST_F(FrameLoader, HeadersGiveTheSizeTheImageReaderDecodes) {
    using qvs::calib::picture_format;
    // The sides are unequal, 37 x 23, so a header read with width and height swapped fails the
    // comparison.
    cv::Mat grey(23, 37, CV_8UC1), colour(23, 37, CV_8UC3), wide;
    cv::randu(grey, 0, 256);
    cv::randu(colour, 0, 256);
    grey.convertTo(wide, CV_16U, 257.0);
    struct {
        std::string name;
        cv::Mat picture;
        picture_format format;
        int depth, channels;
    } cases[] = {
        {"grey.png", grey, picture_format::png, 8, 1},       {"colour.png", colour, picture_format::png, 8, 3},
        {"wide.png", wide, picture_format::png, 16, 1},      {"grey.jpg", grey, picture_format::jpeg, 8, 1},
        {"colour.jpg", colour, picture_format::jpeg, 8, 3},  {"grey.bmp", grey, picture_format::bmp, 8, 3},
        {"colour.bmp", colour, picture_format::bmp, 8, 3},   {"grey.pgm", grey, picture_format::pnm, 8, 1},
        {"wide.pgm", wide, picture_format::pnm, 16, 1},      {"colour.ppm", colour, picture_format::pnm, 8, 3},
        {"grey.tif", grey, picture_format::tiff, 8, 1},      {"colour.tif", colour, picture_format::tiff, 8, 3},
        {"colour.webp", colour, picture_format::webp, 8, 3},
    };
    for (const auto& c : cases) {
        // Formats this OpenCV build cannot write are skipped; haveImageWriter judges by the name's
        // extension.
        if (!cv::haveImageWriter(c.name)) continue;
        ASSERT_TRUE(cv::imwrite(path(c.name), c.picture)) << c.name;
        const cv::Mat decoded = cv::imread(path(c.name), cv::IMREAD_UNCHANGED);
        const qvs::calib::picture_header h = qvs::calib::read_picture_header(path(c.name).c_str());
        EXPECT_EQ(h.format, c.format) << c.name;
        EXPECT_EQ(h.width, decoded.cols) << c.name;
        EXPECT_EQ(h.height, decoded.rows) << c.name;
        EXPECT_EQ(h.depth, c.depth) << c.name;
        // A BMP written from grey counts as three channels by its header.
        EXPECT_EQ(h.channels, c.channels) << c.name;
        cv::Mat m;
        // Each format's header must then pass the loader's own checks at the asked 37 x 23.
        EXPECT_EQ(load(m, path(c.name).c_str(), 0, 37, 23), result_code::ok) << c.name << printed_;
    }
    // Palette and interlaced PNGs and a WebP without loss, whose headers say so in their own ways.
    const std::string palette =
        write_bytes("palette.png", crafted_png::picture(37, 23, crafted_png::palette, 4, false));
    const std::string interlaced =
        write_bytes("interlaced.png", crafted_png::picture(37, 23, crafted_png::rgba, 16, true));
    for (const std::string& p : {palette, interlaced}) {
        const qvs::calib::picture_header h = qvs::calib::read_picture_header(p.c_str());
        EXPECT_EQ(h.width, 37);
        EXPECT_EQ(h.height, 23);
    }
    // A palette PNG of 4-bit indices reports 3 channels, and the interlaced 16-bit RGBA one
    // reports depth 16.
    EXPECT_EQ(qvs::calib::read_picture_header(palette.c_str()).channels, 3);
    EXPECT_EQ(qvs::calib::read_picture_header(interlaced.c_str()).depth, 16);
    if (cv::haveImageWriter(".webp")) {
        std::vector<unsigned char> lossless;
        // A quality above 100 makes OpenCV's WebP encoder lossless. Bytes 12 to 15 are the first
        // chunk's tag after the 12-byte RIFF header, and VP8L confirms the lossless kind, whose
        // header stores the size in its own way.
        ASSERT_TRUE(cv::imencode(".webp", colour, lossless, {cv::IMWRITE_WEBP_QUALITY, 101}));
        const std::string p = write_bytes("lossless.webp", std::string(lossless.begin(), lossless.end()));
        const qvs::calib::picture_header h = qvs::calib::read_picture_header(p.c_str());
        EXPECT_EQ(std::string(lossless.begin() + 12, lossless.begin() + 16), "VP8L");
        EXPECT_EQ(h.width, 37);
        EXPECT_EQ(h.height, 23);
    }
    // Cut short, or a size of zero, or no picture at all: no header read.
    std::ifstream grey_png(path("grey.png"), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(grey_png)), std::istreambuf_iterator<char>());
    // A PNG's first 20 bytes are the 8-byte signature, the IHDR chunk's length and type, and the
    // width, so a cut at 20 leaves the height unread.
    ASSERT_GT(png.size(), 20u);
    // Each of these stops before its format gives both sides, or gives a side of 0, and read()
    // must be false for every one.
    for (const std::string& bytes : {png.substr(0, 20), crafted_png::picture(0, 23, crafted_png::grey, 8, false),
                                     std::string("P5 37"), std::string("BM\x00\x00"), std::string("II*\0\x08\0\0\0"),
                                     std::string("RIFF\0\0\0\0WEBPVP8 "), std::string("not a picture")})
        EXPECT_FALSE(qvs::calib::read_picture_header(write_bytes("cut", bytes).c_str()).read()) << bytes.size();
}

// A picture whose header claims another size than the one asked for is refused with the size it
// claims, and never decoded: a few KiB claiming 32768 x 32768 cost nothing, whatever its kind.
TEST_F(FrameLoader, PictureOfAnotherSizeByItsHeaderIsNotDecoded) {
    // Each file claims 32768 x 32768, either in a different PNG layout or as a three-component
    // JPEG frame. Even at 8-bit grey that would be 1 GiB of pixels.
    const std::vector<std::uint8_t> jpeg = crafted_jpeg::frame(32768, 32768, 3, false);
    const std::string kinds[] = {
        crafted_png::picture(32768, 32768, crafted_png::rgb, 8, false),
        crafted_png::picture(32768, 32768, crafted_png::grey, 16, false),
        crafted_png::picture(32768, 32768, crafted_png::palette, 8, false),
        crafted_png::picture(32768, 32768, crafted_png::rgba, 8, true),
        crafted_png::picture(32768, 32768, crafted_png::grey, 8, false),
        std::string(jpeg.begin(), jpeg.end()),
    };
    for (const std::string& bytes : kinds) {
        const std::string p = write_bytes("bomb", bytes);
        cv::Mat m;
        // The 500 ms bound and the empty output show the picture was refused from its header
        // alone. The line reports the claimed rows and columns with data=0.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(load(m, p.c_str(), 0, 3840, 2160), result_code::wrong_picture_size);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(printed_, "Bad or no Image Data for file " + p +
                                " (data=0, rows=32768, cols=32768, width=3840, height=2160)\n");
        EXPECT_TRUE(m.empty());
    }
    // A format whose size is not read before decoding is not decoded either.
    if (cv::haveImageWriter(".ras")) {
        // The file has exactly the asked 5 x 4 size, yet it is still refused as not opened, with
        // the image-file open line.
        ASSERT_TRUE(cv::imwrite(path("sun.ras"), cv::Mat(4, 5, CV_8UC3, cv::Scalar(1, 2, 3))));
        cv::Mat m;
        EXPECT_EQ(load(m, path("sun.ras").c_str(), 0, 5, 4), result_code::picture_not_opened);
        EXPECT_EQ(printed_, "Error opening image file " + path("sun.ras") + "\n");
    }
}

// Every picture decoded from a caller's file is judged by its header first (check_picture_file): its
// size against the sensor's where one is given, at most 16384 a side in any case, and a JPEG within the
// bounds of a camera's pictures, its scans above all: a few KiB of 3000 empty scans claim a picture of
// the sensor's very size and would cost the decoder 3000 passes over it.
TEST_F(FrameLoader, PicturesAreJudgedByTheirHeadersBeforeDecoding) {
    using qvs::calib::check_picture_file;
    using qvs::calib::picture_refusal;
    // Turns the crafted byte vectors into strings for write_bytes.
    const auto bytes = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    // Sizes of 0 mean no sensor size is given, so only the cap of 16384 a side applies. With a
    // sensor size, the picture turned a quarter (2160 x 3840) is accepted, but 3840 x 2161 is not.
    // The cap holds even for a sensor of 20000. 32 scans are accepted, while 3000 scans are
    // refused as jpeg, and so is a four-component JPEG.
    struct {
        const char* what;
        std::string file;
        int width, height;
        picture_refusal refusal;
    } cases[] = {
        {"the largest sensor's mask", crafted_png::picture(16384, 16384, crafted_png::grey, 8, false), 0, 0,
         picture_refusal::none},
        {"one side past it", crafted_png::picture(16385, 64, crafted_png::grey, 8, false), 0, 0,
         picture_refusal::too_large},
        {"both", crafted_png::picture(32768, 32768, crafted_png::rgb, 8, true), 0, 0, picture_refusal::too_large},
        {"the sensor's size", crafted_png::picture(3840, 2160, crafted_png::grey, 8, false), 3840, 2160,
         picture_refusal::none},
        {"turned a quarter", crafted_png::picture(2160, 3840, crafted_png::grey, 8, false), 3840, 2160,
         picture_refusal::none},
        {"another size", crafted_png::picture(3840, 2161, crafted_png::grey, 8, false), 3840, 2160,
         picture_refusal::other_size},
        {"a sensor larger than the largest", crafted_png::picture(20000, 20000, crafted_png::grey, 8, false), 20000,
         20000, picture_refusal::too_large},
        {"3000 scans", bytes(crafted_jpeg::scan_bomb(3000, 3840, 2160)), 3840, 2160, picture_refusal::jpeg},
        {"as many scans as a camera's picture may have", bytes(crafted_jpeg::scan_bomb(32, 3840, 2160)), 3840, 2160,
         picture_refusal::none},
        {"four components", bytes(crafted_jpeg::four_components(3840, 2160)), 3840, 2160, picture_refusal::jpeg},
        {"no picture", "not a picture", 0, 0, picture_refusal::no_size},
    };
    for (const auto& c : cases) {
        const std::string p = write_bytes("judged", c.file);
        EXPECT_EQ(check_picture_file(p.c_str(), c.width, c.height).refusal, c.refusal) << c.what;
    }

    // The scan bomb as the tables' mask: refused unread, with its line, at once.
    const std::string bomb = write_bytes("scans.jpg", bytes(crafted_jpeg::scan_bomb(3000, 3840, 2160)));
    cv::Mat m;
    // Through the loader, a JPEG refusal becomes picture_not_opened with its own line, not
    // wrong_picture_size.
    EXPECT_EQ(load(m, bomb.c_str(), 0, 3840, 2160), result_code::picture_not_opened);
    EXPECT_EQ(printed_, "Picture file " + bomb + " refused: it has more than 32 scans, more than any camera sends.\n");
    EXPECT_TRUE(m.empty());
    // A real progressive picture, as an encoder makes it, is decoded.
    cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(200));
    // An encoder's progressive picture stays within the 32 scans allowed, so it decodes.
    ASSERT_TRUE(cv::imwrite(path("progressive.jpg"), grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    EXPECT_EQ(load(m, path("progressive.jpg").c_str(), 0, 64, 48), result_code::ok) << printed_;
}
