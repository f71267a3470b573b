// Mask pictures to 10-bit weight pictures: every weight against a brute-force exact distance to
// the nearest outside pixel, the file layout, the threshold, and the failures with their texts.
#include "crafted_jpeg.h"
#include "crafted_png.h"
#include "frame_loader.h"
#include "output_fixture.h"
#include "pipelines.h"
#include "temp_folder.h"
#include "weight_map.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using namespace output_files;
using qvs::calib::calib_export;
using qvs::calib::exported_code;
using qvs::calib::mask_transform;
using qvs::calib::result_code;

std::vector<uint16_t> read_samples(const std::string& path) {
    const std::string bytes = read_all(path);
    std::vector<uint16_t> samples(bytes.size() / 2);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                           static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
    return samples;
}

// Weights by definition: the distance from each mask pixel (> 128) to the nearest pixel that is
// not one, the ring around the picture included, found by trying them all.
std::vector<uint16_t> brute_force_weights(const cv::Mat& gray) {
    const int rows = gray.rows, cols = gray.cols;
    std::vector<double> d(static_cast<std::size_t>(rows) * cols, 0.0);
    double dmax = 1.0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            if (gray.at<uint8_t>(y, x) <= 128) continue;
            long best = -1;
            for (int v = -1; v <= rows; ++v)
                for (int u = -1; u <= cols; ++u) {
                    const bool outside = v < 0 || u < 0 || v >= rows || u >= cols || gray.at<uint8_t>(v, u) <= 128;
                    if (!outside) continue;
                    const long d2 = long(u - x) * (u - x) + long(v - y) * (v - y);
                    if (best < 0 || d2 < best) best = d2;
                }
            d[y * cols + x] = std::sqrt(double(best));
            dmax = std::max(dmax, d[y * cols + x]);
        }
    std::vector<uint16_t> w(d.size());
    for (std::size_t k = 0; k < d.size(); ++k) w[k] = static_cast<uint16_t>(d[k] * 1023 / dmax + 0.5);
    return w;
}

result_code run_masks(const std::vector<std::string>& in, const std::vector<std::string>& out, std::string& text) {
    std::vector<const char*> a, b;
    for (const auto& s : in) a.push_back(s.c_str());
    for (const auto& s : out) b.push_back(s.c_str());
    testing::internal::CaptureStdout();
    const result_code rc = mask_transform(static_cast<int>(a.size()), a.data(), b.data());
    text = testing::internal::GetCapturedStdout();
    return rc;
}

}  // namespace

// The distance map against OpenCV's precise transform of the mask framed by an outside ring, compared
// bit for bit: the weights of every table and picture written so far came from that one. Pictures
// wider than 4096 columns make the squares of the row pass round in floats.
TEST(WeightMap, DistancesAreOpenCvsPreciseTransformBitForBit) {
    cv::RNG rng(424242);
    const auto blobs = [&rng](int w, int h, int count, int radius) {
        cv::Mat m(h, w, CV_8UC1, cv::Scalar(255));
        for (int k = 0; k < count; ++k)
            cv::circle(m, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), rng.uniform(0, radius), cv::Scalar(0),
                       cv::FILLED);
        return m;
    };
    const auto noise = [&rng](int w, int h, int lo, int hi) {
        cv::Mat m(h, w, CV_8UC1);
        rng.fill(m, cv::RNG::UNIFORM, lo, hi);
        return m;
    };
    cv::Mat ellipse(2160, 3840, CV_8UC1, cv::Scalar(0));
    cv::ellipse(ellipse, cv::Point(1920, 1080), cv::Size(1900, 1070), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::Mat tall(70000, 3, CV_8UC1, cv::Scalar(255));
    tall.at<uint8_t>(69990, 1) = 0;
    cv::Mat single(7, 9, CV_8UC1, cv::Scalar(0));
    single.at<uint8_t>(3, 4) = 200;
    const cv::Mat masks[] = {
        cv::Mat(6, 10, CV_8UC1, cv::Scalar(255)),  // all inside
        cv::Mat(5, 5, CV_8UC1, cv::Scalar(128)),   // all outside: the threshold is strict
        single,
        cv::Mat(1, 300, CV_8UC1, cv::Scalar(255)),
        cv::Mat(300, 1, CV_8UC1, cv::Scalar(255)),
        noise(333, 201, 120, 140),
        blobs(1000, 700, 300, 40),
        ellipse,
        blobs(6000, 90, 40, 30),  // wide rows: squares past 2^24
        blobs(120, 5000, 40, 30),
        cv::Mat(2, 5000, CV_8UC1, cv::Scalar(255)),
        noise(4500, 64, 0, 256),
        tall,  // distances past 16 bits
    };
    for (std::size_t i = 0; i < std::size(masks); ++i) {
        const cv::Mat& mask = masks[i];
        cv::Mat framed(mask.rows + 2, mask.cols + 2, CV_8UC1, cv::Scalar(0)), expected;
        cv::threshold(mask, framed(cv::Rect(1, 1, mask.cols, mask.rows)), 128, 255, cv::THRESH_BINARY);
        cv::distanceTransform(framed, expected, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        expected = expected(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
        double largest = 0.0;
        cv::minMaxLoc(expected, nullptr, &largest);

        qvs::calib::weight_map map;
        map.distance.create(3, 3, CV_32F);  // a picture of another size is replaced
        qvs::calib::make_weight_map(mask, map);
        ASSERT_EQ(map.distance.size(), mask.size()) << i;
        ASSERT_EQ(map.distance.type(), CV_32F) << i;
        int differing = 0;
        for (int y = 0; y < mask.rows; ++y)
            differing +=
                std::memcmp(map.distance.ptr<float>(y), expected.ptr<float>(y), mask.cols * sizeof(float)) != 0;
        EXPECT_EQ(differing, 0) << "mask " << i;
        EXPECT_EQ(map.dmax, std::max(1.0, largest)) << "mask " << i;
        // Made again into the same map: the picture is reused and the figures do not change.
        const uchar* before = map.distance.data;
        qvs::calib::make_weight_map(mask, map);
        EXPECT_EQ(map.distance.data, before);
        EXPECT_EQ(cv::norm(map.distance, expected, cv::NORM_INF), 0.0) << i;
    }
}

TEST(MaskTransform, WeightsEqualTheExactDistanceToTheOutside) {
    temp_folder dir;
    std::mt19937 random(7);
    std::vector<cv::Mat> masks;
    // Blobs, a mask touching the picture edges, all white, all black, one pixel.
    for (int k = 0; k < 3; ++k) {
        cv::Mat m(23 + 7 * k, 31 - 5 * k, CV_8UC3, cv::Scalar(0, 0, 0));
        for (int b = 0; b < 4; ++b)
            cv::circle(m, cv::Point(random() % m.cols, random() % m.rows), 2 + random() % 9, cv::Scalar(200, 90, 250),
                       cv::FILLED);
        masks.push_back(m);
    }
    cv::Mat edge(20, 30, CV_8UC3, cv::Scalar(0, 0, 0));
    edge(cv::Rect(0, 3, 30, 12)).setTo(cv::Scalar(255, 255, 255));
    masks.push_back(edge);
    masks.push_back(cv::Mat(40, 25, CV_8UC3, cv::Scalar(255, 255, 255)));
    masks.push_back(cv::Mat(10, 12, CV_8UC3, cv::Scalar(0, 0, 0)));
    cv::Mat dot(9, 9, CV_8UC3, cv::Scalar(0, 0, 0));
    dot.at<cv::Vec3b>(4, 4) = cv::Vec3b(255, 255, 255);
    masks.push_back(dot);

    std::vector<std::string> in, out;
    for (std::size_t k = 0; k < masks.size(); ++k) {
        in.push_back(dir / ("mask" + std::to_string(k) + ".png"));
        out.push_back(dir / ("weight" + std::to_string(k) + ".yuv"));
        ASSERT_TRUE(cv::imwrite(in.back(), masks[k]));
    }
    std::string text;
    ASSERT_EQ(run_masks(in, out, text), result_code::ok) << text;
    EXPECT_EQ(text, "");
    for (std::size_t k = 0; k < masks.size(); ++k) {
        cv::Mat gray;
        cv::cvtColor(masks[k], gray, cv::COLOR_BGR2GRAY);
        const std::vector<uint16_t> expected = brute_force_weights(gray);
        const std::vector<uint16_t> got = read_samples(out[k]);
        ASSERT_EQ(read_all(out[k]).size(), expected.size() * 2) << k;
        EXPECT_EQ(got, expected) << "mask " << k;
        // The engine's own loader reads the file back as 8 bits through its 16-bit raw types.
        for (int type : {5, 8}) {
            cv::Mat back;
            testing::internal::CaptureStdout();
            const auto rc = qvs::calib::load_gray_frame(back, out[k].c_str(), type, gray.cols, gray.rows);
            const std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_EQ(rc, qvs::calib::result_code::ok) << printed;
            for (int y = 0; y < gray.rows; ++y)
                for (int x = 0; x < gray.cols; ++x)
                    ASSERT_EQ(back.at<uint8_t>(y, x), expected[y * gray.cols + x] >> 2) << k << " " << x << "," << y;
        }
    }
    // All white: the farthest pixel weighs 1023; all black: zeros; a single pixel: 1023.
    const std::vector<uint16_t> white = read_samples(out[4]);
    EXPECT_EQ(*std::max_element(white.begin(), white.end()), 1023);
    EXPECT_EQ(read_all(out[5]), std::string(240, '\0'));
    EXPECT_EQ(read_samples(out[6])[40], 1023);
}

TEST(MaskTransform, ThresholdAndFileSize) {
    temp_folder dir;
    // 129 is inside the mask, 128 outside: a lone 129 pixel is 1 from the outside and weighs 1023. A grey
    // mask file and a colour one read alike.
    for (int channels : {1, 3})
        for (int value : {128, 129}) {
            cv::Mat m(50, 100, CV_8UC(channels), cv::Scalar::all(0));
            m(cv::Rect(50, 25, 1, 1)).setTo(cv::Scalar::all(value));
            ASSERT_TRUE(cv::imwrite(dir / "m.png", m));
            std::string text;
            ASSERT_EQ(run_masks({dir / "m.png"}, {dir / "w.yuv"}, text), result_code::ok);
            const std::vector<uint16_t> w = read_samples(dir / "w.yuv");
            ASSERT_EQ(w.size(), 5000u);  // 100 x 50 samples, 10,000 bytes
            EXPECT_EQ(w[25 * 100 + 50], value == 129 ? 1023 : 0) << channels;
        }
}

TEST(MaskTransform, FailuresStopAtTheirMaskWithTheirTexts) {
    temp_folder dir;
    ASSERT_TRUE(cv::imwrite(dir / "good.png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(255))));
    std::string text;
    // A missing second input: the first output is written, no second one.
    EXPECT_EQ(run_masks({dir / "good.png", dir / "missing.png"}, {dir / "a.yuv", dir / "b.yuv"}, text),
              result_code::bad_contents);
    EXPECT_EQ(text, "Error opening image file " + (dir / "missing.png") + "\n");
    EXPECT_EQ(read_all(dir / "a.yuv").size(), 128u);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.yuv"));

    EXPECT_EQ(run_masks({dir / "good.png"}, {dir / "no_folder/a.yuv"}, text), result_code::output_not_opened);
    EXPECT_EQ(text.rfind("Can't open output file\n\n  >File name: ..\\..\\src\\zn_qvs_cal\n  >Function : "
                         "znQVS_MaskTransform\n  >Line No. : ",
                         0),
              0u)
        << text;
}

TEST(MaskTransform, FailedWriteReportsAndKeepsTheOldFile) {
    temp_folder dir;
    ASSERT_TRUE(cv::imwrite(dir / "mask.png", cv::Mat(300, 400, CV_8UC1, cv::Scalar(255))));
    write_all(dir / "w.yuv", "good old file");
    // The export's number for the failed write, as the child's exit status carries it.
    const auto exported = [](result_code rc) { return exported_code(rc, calib_export::mask_transform); };
    EXPECT_EQ(output_limit::run(100000, {"mask", dir / "mask.png", dir / "w.yuv"}),
              exported(result_code::mask_not_written));
    EXPECT_EQ(read_all(dir / "w.yuv"), "good old file");
    EXPECT_TRUE(no_partial_files(dir.path()));
    EXPECT_EQ(output_limit::run(1 << 24, {"mask", dir / "mask.png", dir / "w.yuv"}), exported(result_code::ok));
    EXPECT_EQ(read_all(dir / "w.yuv").size(), 240000u);
}

// A mask is judged by its header before it is decoded, as the tables' masks are: at most 16384 a side
// (no sensor gives its size here), a JPEG within the bounds of a camera's pictures, and a format whose
// size is read first. A few KiB claiming 32768 x 32768, or 3000 scans of the picture, cost nothing and
// write nothing.
TEST(MaskTransform, MasksPastTheBoundsAreRefusedUndecoded) {
    temp_folder dir;
    const auto jpeg = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    struct {
        const char* name;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"huge.png", crafted_png::picture(32768, 32768, crafted_png::grey, 8, false),
         "its header claims 32768 x 32768 pixels, larger than 16384 x 16384."},
        {"wide.png", crafted_png::picture(16385, 16, crafted_png::rgb, 8, true),
         "its header claims 16385 x 16 pixels, larger than 16384 x 16384."},
        {"scans.jpg", jpeg(crafted_jpeg::scan_bomb(3000, 3840, 2160)),
         "it has more than 32 scans, more than any camera sends."},
    };
    for (const auto& c : cases) {
        write_all(dir / c.name, c.bytes);
        std::string text;
        EXPECT_EQ(run_masks({dir / c.name}, {dir / "w.yuv"}, text), result_code::bad_contents) << c.name;
        EXPECT_EQ(text, "Picture file " + (dir / c.name) + " refused: " + c.line + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "w.yuv")) << c.name;
    }
    // A format whose size cannot be read before decoding is not decoded, as a table's mask is not.
    if (cv::haveImageWriter(".ras")) {
        ASSERT_TRUE(cv::imwrite(dir / "sun.ras", cv::Mat(4, 5, CV_8UC3, cv::Scalar(255, 255, 255))));
        std::string text;
        EXPECT_EQ(run_masks({dir / "sun.ras"}, {dir / "w.yuv"}, text), result_code::bad_contents);
        EXPECT_EQ(text, "Error opening image file " + (dir / "sun.ras") + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "w.yuv"));
    }
    // Progressive masks as encoders write them still turn into weights.
    ASSERT_TRUE(cv::imwrite(dir / "progressive.jpg", cv::Mat(30, 40, CV_8UC3, cv::Scalar(255, 255, 255)),
                            {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    std::string text;
    EXPECT_EQ(run_masks({dir / "progressive.jpg"}, {dir / "w.yuv"}, text), result_code::ok) << text;
    EXPECT_EQ(read_all(dir / "w.yuv").size(), 2u * 40 * 30);
}
