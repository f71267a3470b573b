// The frame and mask loader: every file type, every failure line and code, sizes checked, never resized;
// grey picture files read straight as grey give the pixels the colour path gives.
#include "frame_loader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using qvs::calib::load_gray_frame;
using qvs::calib::result_code;
namespace fs = std::filesystem;

namespace {

class FrameLoader : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qvs_frame_loader_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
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
    std::string printed_;
};

std::string le16(const std::vector<unsigned>& samples) {
    std::string s;
    for (unsigned v : samples) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    }
    return s;
}

}  // namespace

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
        if (!c.line.empty()) {
            EXPECT_EQ(printed_, c.line);
        } else {
            const std::string head = "Bad or no Image Data for file " + png + " (data=";
            EXPECT_EQ(printed_.rfind(head, 0), 0u) << printed_;
            const std::string tail =
                ", rows=4, cols=5, width=" + std::to_string(c.w) + ", height=" + std::to_string(c.h) + ")\n";
            EXPECT_NE(printed_.find(tail), std::string::npos) << printed_;
        }
    }
}

TEST_F(FrameLoader, BackslashPathsOpenThroughThePlatformSpelling) {
    write_bytes("raw.bin", std::string(6, '\x07'));
    std::string p = path("raw.bin");
    for (char& c : p)
        if (c == '/') c = '\\';
    cv::Mat m;
    ASSERT_EQ(load(m, p.c_str(), 1, 3, 2), result_code::ok) << printed_;
    EXPECT_EQ(m.at<unsigned char>(1, 2), 7);
}

TEST_F(FrameLoader, GreyFilesDecodeStraightToTheSamePixelsAsThroughColour) {
    cv::Mat grey(48, 64, CV_8UC1), colour(48, 64, CV_8UC3);
    cv::randu(grey, 0, 256);
    cv::randu(colour, 0, 256);
    cv::Mat wide;
    grey.convertTo(wide, CV_16U, 257.0);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", grey, jpeg));
    // A comment segment before the frame header: the header is found past it.
    std::string commented(jpeg.begin(), jpeg.end());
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
        EXPECT_EQ(cv::countNonZero(m != through_colour), 0) << c.file;
    }
    // Headers cut short or not pictures at all are not taken for grey.
    for (const std::string& bytes : {std::string("\x89PNG\r\n\x1A\n\x00\x00", 10), std::string("\xFF\xD8", 2),
                                     std::string("\xFF\xD8\xFF\xE0\x00", 5), std::string("\xFF\xD8\xFF\xDA", 4),
                                     commented.substr(0, 12), std::string("not a picture")})
        EXPECT_FALSE(qvs::calib::picture_file_is_grey(write_bytes("cut", bytes).c_str()));
}
