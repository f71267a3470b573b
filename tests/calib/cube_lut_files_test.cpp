// Table files: coordinates against the stitching table library's own tables for the same
// calibration, weights against the distance to the picture border worked out by hand, the word
// packing at its limits, and the failures that stop a run with their lines and codes.
#include "crafted_jpeg.h"
#include "crafted_png.h"
#include "cube_lut_files.h"
#include "lut_result.h"
#include "lut_test_rig.h"
#include "output_fixture.h"
#include "pipelines.h"
#include "qvs_lut.h"
#include "result_codes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>

namespace {

using namespace output_files;
using namespace lut_test;
using qvs::point_block;
using qvs::calib::calib_export;
using qvs::calib::exported_code;
using qvs::calib::lut_from_calibration;
using qvs::calib::result_code;

constexpr int width = 720, height = 540;

std::vector<uint64_t> read_table(const std::string& path) {
    const std::string bytes = read_all(path);
    std::vector<uint64_t> words(bytes.size() / 8);
    for (std::size_t k = 0; k < words.size(); ++k)
        for (int b = 0; b < 8; ++b)
            words[k] |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[8 * k + b])) << (8 * b);
    return words;
}

std::vector<pinhole> small_rig() {
    std::vector<pinhole> rig = four_sensor_rig();
    for (pinhole& c : rig) c.f = 300, c.cx = 359.5, c.cy = 269.5;
    return rig;
}

// The library's tables for the same calibration text (masks left to it: only coordinates compare).
std::vector<std::vector<uint64_t>> library_tables(const std::string& text, znQVS_TYPE type, float scale,
                                                  znQVS_LUT_ACCURACY accuracy, int w, int h, std::size_t count) {
    lut_request request(text, w, h, count, type, scale, accuracy);
    EXPECT_EQ(request.run(), qvs::lut::exported_code(qvs::lut::lut_result::ok));
    return request.tables;
}

int64_t raw_x(uint64_t w) { return static_cast<int64_t>(w) >> 37; }
int64_t raw_y(uint64_t w) { return static_cast<int64_t>(w << 27) >> 37; }

// Weight of a full-white mask at a stored position: the distance of the pixel to the ring of
// outside pixels around the picture is min(x + 1, y + 1, w - x, h - y); the farthest is (h + 1) / 2
// for a picture wider than high. Positions whose pixel the stored fraction leaves in doubt are skipped.
bool full_mask_weight(uint64_t word, int w, int h, uint32_t& weight) {
    const double x = word_x(word), y = word_y(word);
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    if (fx < 1e-3 || fx > 1 - 1e-3 || fy < 1e-3 || fy > 1 - 1e-3) return false;
    if (!(x > -1 && x < w && y > -1 && y < h)) {
        weight = 0;
        return true;
    }
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    const int d = std::min(std::min(xi + 1, yi + 1), std::min(w - xi, h - yi));
    const int dmax = (h + 1) / 2;
    weight = static_cast<uint32_t>(d * 1023.0 / dmax + 0.5);
    return true;
}

result_code run_luts(const std::string& cal, const std::string& masks, const std::string& out, float scale, int face,
                     bool tarvel, std::string& printed) {
    testing::internal::CaptureStdout();
    const result_code rc = lut_from_calibration(cal.c_str(), masks.c_str(), out.c_str(), scale, face, tarvel);
    printed = testing::internal::GetCapturedStdout();
    return rc;
}

void write_masks(const temp_folder& dir, std::size_t count, int w, int h, int value) {
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(
            cv::imwrite(dir / ("mask_" + std::to_string(i) + ".png"), cv::Mat(h, w, CV_8UC1, cv::Scalar(value))));
}

// 64-bit FNV-1a of a whole file: the pinned fingerprint of an output that must not change.
uint64_t file_fingerprint(const std::string& path) {
    uint64_t h = 14695981039346656037ull;
    for (const char ch : read_all(path)) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    return h;
}

// Masks that give the distance map rows of every kind: a plain ellipse, one with holes, values on
// both sides of the threshold scattered at random, and a ramp across it.
std::vector<cv::Mat> varied_masks(int w, int h) {
    std::vector<cv::Mat> masks;
    cv::Mat ellipse(h, w, CV_8UC1, cv::Scalar(0));
    cv::ellipse(ellipse, cv::Point(w / 2, h / 2), cv::Size(w / 2 - 7, h / 2 - 3), 0, 0, 360, cv::Scalar(255),
                cv::FILLED);
    masks.push_back(ellipse);
    cv::Mat holes = ellipse.clone();
    cv::RNG rng(20261215);
    for (int k = 0; k < 40; ++k)
        cv::circle(holes, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), rng.uniform(1, 30), cv::Scalar(0),
                   cv::FILLED);
    masks.push_back(holes);
    cv::Mat noise(h, w, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 100, 160);
    masks.push_back(noise);
    cv::Mat ramp(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 7 + y * 3) % 256);
    masks.push_back(ramp);
    return masks;
}

}  // namespace

TEST(CubeLutFiles, FourSensorRigMatchesTheTableLibraryAndTheBorderDistance) {
    temp_folder dir;
    const std::string text = pinhole_text(small_rig(), width, height);
    write_all(dir / "rig.cal", text);
    write_masks(dir, 4, width, height, 255);
    for (int face : {253, 129}) {
        std::string printed;
        ASSERT_EQ(run_luts(dir / "rig.cal", dir / "mask", dir / "lut", 30.0f, face, true, printed), result_code::ok)
            << printed;
        EXPECT_EQ(printed, "");
        const auto expected = library_tables(
            text, QVS_TYPE_QVSP, 30.0f, face == 129 ? QVS_LUT_ACCURACY_LOW : QVS_LUT_ACCURACY_HIGH, width, height, 4);
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string name = dir / ("lut_" + std::to_string(i) + ".bin");
            ASSERT_EQ(std::filesystem::file_size(name), 4194304u);
            const std::vector<uint64_t> table = read_table(name);
            int weighed = 0, seen = 0;
            for (std::size_t k = 0; k < table.size(); ++k) {
                ASSERT_LE(std::llabs(raw_x(table[k]) - raw_x(expected[i][k])), 1) << i << " word " << k;
                ASSERT_LE(std::llabs(raw_y(table[k]) - raw_y(expected[i][k])), 1) << i << " word " << k;
                uint32_t w = 0;
                if (full_mask_weight(table[k], width, height, w)) {
                    ASSERT_EQ(word_weight(table[k]), w) << i << " at " << word_x(table[k]) << "," << word_y(table[k]);
                    ++weighed;
                    seen += w > 0;
                }
            }
            EXPECT_GT(seen, 10000);
            EXPECT_GT(weighed, 150000);  // clamped positions and the zero columns sit on pixel edges
        }
        // Face 0 of the camera at yaw 0 is the linear mapping of the pinhole.
        const std::vector<uint64_t> table0 = read_table(dir / "lut_0.bin");
        const double half = face == 129 ? 64.0 : 126.0;
        for (int r = 0; r < 256; r += 3)
            for (int c = 0; c < 256; c += 5) {
                const uint64_t w = face_word(table0, 0, r, c);
                EXPECT_LE(std::llabs(raw_x(w) - fixed(359.5 + 300 * (c - 128) / half)), 1);
                EXPECT_LE(std::llabs(raw_y(w) - fixed(269.5 + 300 * (r - 128) / half)), 1);
            }
        // The picture centre is its farthest pixel from the border.
        EXPECT_EQ(word_weight(face_word(table0, 0, 128, 128)), 1023u);
    }
}

TEST(CubeLutFiles, PanoramaProjectMatchesTheTableLibrary) {
    temp_folder dir;
    const std::string project = read_all(std::string(MODEL_DATA_DIR) + "/hugin_four_fisheye.pto");
    write_all(dir / "rig.pto", project);
    write_masks(dir, 4, 3840, 2160, 0);  // all black: nothing weighs
    std::string printed;
    ASSERT_EQ(run_luts(dir / "rig.pto", dir / "mask", dir / "lut", 1.0f, 129, false, printed), result_code::ok)
        << printed;
    const auto expected = library_tables(project, QVS_TYPE_HUGIN, 1.0f, QVS_LUT_ACCURACY_LOW, 3840, 2160, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<uint64_t> table = read_table(dir / ("lut_" + std::to_string(i) + ".bin"));
        ASSERT_EQ(table.size(), static_cast<std::size_t>(QVS_LUT_WORDS));
        for (std::size_t k = 0; k < table.size(); ++k) {
            ASSERT_LE(std::llabs(raw_x(table[k]) - raw_x(expected[i][k])), 1) << i << " word " << k;
            ASSERT_LE(std::llabs(raw_y(table[k]) - raw_y(expected[i][k])), 1) << i << " word " << k;
            ASSERT_EQ(word_weight(table[k]), 0u);
        }
    }
}

TEST(CubeLutFiles, WordsAtTheLimitsOfThePacking) {
    // One face row of chosen positions on a 10 x 6 all-white mask (weights 1023 x d / 3).
    cv::Mat white(6, 10, CV_8UC1, cv::Scalar(255));
    const qvs::calib::weight_map weights = qvs::calib::make_weight_map(white);
    ASSERT_EQ(weights.dmax, 3.0);
    struct {
        double x, y;
        int64_t fx, fy;
        uint32_t w;
    } cases[] = {
        {9000, 2.5, 67100672, 20480, 0},  // far right: clamped, outside the picture
        {-9000, 2.5, -67108863, 20480, 0},
        {-0.5, 2.5, -4095, 20480, 341},  // just left of the picture: column 0's weight
        {9.999, 5.999, 81912, 49144, 341},
        {10.0, 3.0, 81920, 24576, 0},
        {4.2, 2.7, 34406, 22118, 1023},
        {NAN, 2.0, -67108863, 16384, 0},
        {2.0, NAN, 16384, -67108863, 0},
        {INFINITY, -INFINITY, 67100672, -67108863, 0},
        {1e300, -1e300, 67100672, -67108863, 0},
    };
    std::vector<point_block> pixels(6);
    for (point_block& face : pixels)
        for (Eigen::MatrixXd& row : face) row = Eigen::MatrixXd::Zero(256, 2);
    for (std::size_t k = 0; k < std::size(cases); ++k) pixels[2][7](k, 0) = cases[k].x, pixels[2][7](k, 1) = cases[k].y;
    qvs::lut::face_words words(6 * 256 * 256);
    qvs::calib::pack_cube_faces(pixels, weights, words);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const uint64_t w = words[2 * 65536 + 7 * 256 + k];
        EXPECT_EQ(raw_x(w), cases[k].fx) << k;
        EXPECT_EQ(raw_y(w), cases[k].fy) << k;
        EXPECT_EQ(word_weight(w), cases[k].w) << k;
    }
}

// The files of a rig with varied masks, byte for byte as they have always been written: their
// fingerprints were taken from the first implementation and pin every later one (faster ones too).
TEST(CubeLutFiles, FilesStayByteForByteTheSame) {
    temp_folder dir;
    write_all(dir / "rig.cal", pinhole_text(small_rig(), width, height));
    const std::vector<cv::Mat> masks = varied_masks(width, height);
    for (std::size_t i = 0; i < masks.size(); ++i)
        ASSERT_TRUE(cv::imwrite(dir / ("mask_" + std::to_string(i) + ".png"), masks[i]));
    const uint64_t pinned[2][4] = {
        {9899634499978257027ull, 2005183062264172978ull, 15350491478564827281ull, 10836345473146852898ull},
        {3796496474433407863ull, 162261039342114923ull, 10288362544355817546ull, 14608616928753336393ull},
    };
    const int faces[2] = {253, 129};
    for (int f = 0; f < 2; ++f) {
        std::string printed;
        ASSERT_EQ(run_luts(dir / "rig.cal", dir / "mask", dir / "lut", 30.0f, faces[f], true, printed), result_code::ok)
            << printed;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(file_fingerprint(dir / ("lut_" + std::to_string(i) + ".bin")), pinned[f][i])
                << "face " << faces[f] << " camera " << i;
    }
    // The weight pictures of the same masks come from the same distance map.
    const uint64_t pinned_pictures[4] = {15790772168368137511ull, 5157464071490723814ull, 9109403894344553885ull,
                                         7159537574414627297ull};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string in = dir / ("mask_" + std::to_string(i) + ".png"), out = dir / "weights.yuv";
        const char* ins[1] = {in.c_str()};
        const char* outs[1] = {out.c_str()};
        testing::internal::CaptureStdout();
        ASSERT_EQ(qvs::calib::mask_transform(1, ins, outs), qvs::calib::result_code::ok);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(file_fingerprint(out), pinned_pictures[i]) << "mask " << i;
    }
}

// A camera whose mask has the very same pixels as the camera's before shares its distance map; one
// pixel apart, it has its own. Each camera's table is the one of a rig where every mask is its own.
TEST(CubeLutFiles, MasksSharedOnlyWithTheSamePixels) {
    temp_folder dir;
    write_all(dir / "rig.cal", pinhole_text(small_rig(), width, height));
    const cv::Mat plain = varied_masks(width, height)[0];
    cv::Mat pierced = plain.clone();
    pierced.at<uint8_t>(height / 2, width / 2) = 0;  // the farthest pixel: every weight changes
    const auto tables = [&dir](const std::vector<cv::Mat>& masks) {
        for (std::size_t i = 0; i < masks.size(); ++i)
            EXPECT_TRUE(cv::imwrite(dir / ("mask_" + std::to_string(i) + ".png"), masks[i]));
        std::string printed;
        EXPECT_EQ(run_luts(dir / "rig.cal", dir / "mask", dir / "lut", 30.0f, 129, true, printed), result_code::ok)
            << printed;
        std::vector<std::string> files;
        for (std::size_t i = 0; i < masks.size(); ++i)
            files.push_back(read_all(dir / ("lut_" + std::to_string(i) + ".bin")));
        return files;
    };
    const auto all_plain = tables({plain, plain, plain, plain});
    const auto all_pierced = tables({pierced, pierced, pierced, pierced});
    const auto mixed = tables({plain, pierced, pierced, plain});
    EXPECT_NE(all_plain[1], all_pierced[1]);
    EXPECT_EQ(mixed[0], all_plain[0]);
    EXPECT_EQ(mixed[1], all_pierced[1]);
    EXPECT_EQ(mixed[2], all_pierced[2]);
    EXPECT_EQ(mixed[3], all_plain[3]);
}

TEST(CubeLutFiles, FailuresStopAtTheirCameraWithTheirLines) {
    temp_folder dir;
    std::vector<pinhole> two = {small_rig()[0], small_rig()[1]};
    write_all(dir / "two.cal", pinhole_text(two, width, height));
    write_masks(dir, 2, width, height, 255);
    std::string printed;

    EXPECT_EQ(run_luts(dir / "two.cal", dir / "mask", dir / "lut", 30.0f, 128, true, printed),
              result_code::out_of_range);
    EXPECT_EQ(printed, "Cube face size must be 129 or 253, got: 128\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "lut_0.bin"));

    EXPECT_EQ(run_luts(dir / "none.cal", dir / "mask", dir / "lut", 30.0f, 129, true, printed),
              result_code::input_not_opened);
    EXPECT_EQ(printed, "Couldn't open: " + (dir / "none.cal") + "\nLoading Calibration data failed\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(qvs::calib::write_cube_luts((dir / "two.cal").c_str(), {dir / "mask_0.png"}, (dir / "lut").c_str(), 30.0f,
                                          129, true),
              result_code::out_of_range);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Number of cameras in cal file (2) doesn't match the number of masks (1)\n");

    // A mask of the wrong size stops at its camera: the earlier table stays, no later file.
    ASSERT_TRUE(cv::imwrite(dir / "mask_1.png", cv::Mat(height, width - 1, CV_8UC1, cv::Scalar(255))));
    EXPECT_EQ(run_luts(dir / "two.cal", dir / "mask", dir / "lut", 30.0f, 129, true, printed),
              result_code::wrong_picture_size);
    EXPECT_EQ(printed.rfind("Bad or no Image Data for file " + (dir / "mask_1.png"), 0), 0u) << printed;
    EXPECT_EQ(std::filesystem::file_size(dir / "lut_0.bin"), 4194304u);
    EXPECT_FALSE(std::filesystem::exists(dir / "lut_1.bin"));

    // The next camera's mask is read ahead while a table is made; still only the failing camera's
    // line is printed, although the later mask is unreadable as well.
    write_all(dir / "mask_0.png", "not a picture");
    write_all(dir / "mask_1.png", "not a picture either");
    EXPECT_EQ(run_luts(dir / "two.cal", dir / "mask", dir / "ahead", 30.0f, 129, true, printed),
              result_code::picture_not_opened);
    EXPECT_EQ(printed, "Error opening image file " + (dir / "mask_0.png") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "ahead_0.bin"));

    write_masks(dir, 2, width, height, 255);
    EXPECT_EQ(run_luts(dir / "two.cal", dir / "mask", dir / "no_folder/lut", 30.0f, 129, true, printed),
              result_code::output_not_opened);
    EXPECT_EQ(printed, "Error opening output file: " + (dir / "no_folder/lut_0.bin") + "\n");

    // Two cameras give exactly two files of one table each.
    EXPECT_EQ(run_luts(dir / "two.cal", dir / "mask", dir / "lut", 30.0f, 253, true, printed), result_code::ok);
    EXPECT_EQ(std::filesystem::file_size(dir / "lut_1.bin"), 4194304u);
    EXPECT_FALSE(std::filesystem::exists(dir / "lut_2.bin"));
}

TEST(CubeLutFiles, FailedWriteReportsAndKeepsTheOldFile) {
    temp_folder dir;
    write_all(dir / "one.cal", pinhole_text({small_rig()[0]}, width, height));
    write_masks(dir, 1, width, height, 255);
    write_all(dir / "lut_0.bin", "good old table");
    // The export's number for the failed write, as the child's exit status carries it.
    const auto exported = [](result_code rc) { return exported_code(rc, calib_export::lut_from_calibration); };
    EXPECT_EQ(output_limit::run(1 << 20, {"lut", dir / "one.cal", dir / "mask", dir / "lut", "30", "1", "1"}),
              exported(result_code::output_not_opened));
    EXPECT_EQ(read_all(dir / "lut_0.bin"), "good old table");
    EXPECT_TRUE(no_partial_files(dir.path()));
    EXPECT_EQ(output_limit::run(1 << 24, {"lut", dir / "one.cal", dir / "mask", dir / "lut", "30", "1", "1"}),
              exported(result_code::ok));
    EXPECT_EQ(std::filesystem::file_size(dir / "lut_0.bin"), 4194304u);
}

// Masks whose headers claim 32768 x 32768 pictures in a few KiB (8-bit colour, 16-bit grey, palette,
// interlaced), for a rig of 3840 x 2160 sensors: the export reads each header, decodes none, and
// answers at the first camera's turn, quickly and in little memory, however many masks it reads ahead.
TEST(CubeLutFiles, MaskBombsAreRefusedByTheirHeadersUndecoded) {
    temp_folder dir;
    write_all(dir / "rig.cal", pinhole_text(four_sensor_rig(), 3840, 2160));
    const std::string bombs[] = {
        crafted_png::picture(32768, 32768, crafted_png::rgb, 8, false),
        crafted_png::picture(32768, 32768, crafted_png::grey, 16, false),
        crafted_png::picture(32768, 32768, crafted_png::palette, 8, false),
        crafted_png::picture(32768, 32768, crafted_png::rgb, 8, true),
    };
    for (std::size_t i = 0; i < 4; ++i) write_all(dir / ("mask_" + std::to_string(i) + ".png"), bombs[i]);
    // In a child whose address space may grow by 512 MiB at most: the code, and the peak memory.
    long peak_kib = 0;
    EXPECT_EQ(
        output_limit::run(1 << 30, {"lut", dir / "rig.cal", dir / "mask", dir / "lut", "30", "1", "1"}, 512, &peak_kib),
        exported_code(result_code::wrong_picture_size, calib_export::lut_from_calibration));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(peak_kib, 512 << 10);
#endif
    // Here, the time of the export alone (the child's also holds loading the library and its own): the
    // processor time it takes, which a busy machine does not stretch, and the time on the clock, bounded
    // generously.
    std::string printed;
    const auto cpu_ms = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
    };
    const long cpu_start = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_luts(dir / "rig.cal", dir / "mask", dir / "lut", 30.0f, 129, true, printed),
              result_code::wrong_picture_size);
    const long cpu = cpu_ms() - cpu_start;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(cpu, 1000);
#else
    EXPECT_LT(cpu, 10000);  // the sanitizers' slower code: the camera's faces are projected before its turn
#endif
    EXPECT_LT(ms, 10000);
    EXPECT_FALSE(std::filesystem::exists(dir / "lut_0.bin"));
    std::printf("four mask bombs refused in %lld ms (%ld ms of processor time); the child's peak %ld KiB\n",
                static_cast<long long>(ms), cpu, peak_kib);

    // Each kind alone gives its camera's line with the size its header claims.
    write_all(dir / "one.cal", pinhole_text({four_sensor_rig()[0]}, 3840, 2160));
    for (std::size_t i = 0; i < 4; ++i) {
        write_all(dir / "one_0.png", bombs[i]);
        EXPECT_EQ(run_luts(dir / "one.cal", dir / "one", dir / "lut", 30.0f, 129, true, printed),
                  result_code::wrong_picture_size);
        EXPECT_EQ(printed, "Bad or no Image Data for file " + (dir / "one_0.png") +
                               " (data=0, rows=32768, cols=32768, width=3840, height=2160)\n")
            << i;
    }

    // A calibration text may not claim a sensor of that size to match such a mask either.
    write_all(dir / "huge.cal", pinhole_text({four_sensor_rig()[0]}, 32768, 32768));
    write_all(dir / "huge_0.png", crafted_png::picture(32768, 32768, crafted_png::grey, 8, false));
    std::string refused;
    EXPECT_EQ(run_luts(dir / "huge.cal", dir / "huge", dir / "lut", 30.0f, 129, true, refused),
              result_code::bad_contents);
    EXPECT_EQ(refused, "Sensor size 32768 x 32768 is larger than 16384 x 16384, the largest a sensor can be\n"
                       "Loading Calibration data failed\n");
}

// Masks of the sensor's very size whose JPEG markers hold 3000 scans (45 KiB each, a pass of the decoder
// over the picture for each): refused by the camera pictures' scan bound before any decode, at the first
// camera's turn, however many are read ahead.
TEST(CubeLutFiles, MasksOfThousandsOfScansAreRefusedUndecoded) {
    temp_folder dir;
    write_all(dir / "rig.cal", pinhole_text(four_sensor_rig(), 3840, 2160));
    const std::vector<std::uint8_t> bomb = crafted_jpeg::scan_bomb(3000, 3840, 2160);
    for (std::size_t i = 0; i < 4; ++i)
        write_all(dir / ("mask_" + std::to_string(i) + ".png"), std::string(bomb.begin(), bomb.end()));
    std::string printed;
    EXPECT_EQ(run_luts(dir / "rig.cal", dir / "mask", dir / "lut", 30.0f, 129, true, printed),
              result_code::picture_not_opened);
    EXPECT_EQ(printed, "Picture file " + (dir / "mask_0.png") +
                           " refused: it has more than 32 scans, more than any camera sends.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "lut_0.bin"));
}

// The project texts keep the calibration texts' bound on a sensor's size, with the same line: a text of
// a few bytes claiming a 32768 x 32768 sensor has no mask of that size decoded for it.
TEST(CubeLutFiles, ProjectClaimingAHugeSensorIsRefusedAsTheCalibrationTextIs) {
    temp_folder dir;
    write_all(dir / "huge.pts", "# script file for ptStitcher created by ptGui\ni w32768 h32768 f2 v180\n");
    write_all(dir / "huge_0.png", crafted_png::picture(32768, 32768, crafted_png::grey, 8, false));
    std::string refused;
    EXPECT_EQ(run_luts(dir / "huge.pts", dir / "huge", dir / "lut", 30.0f, 129, false, refused),
              result_code::bad_contents);
    EXPECT_EQ(refused, "Sensor size 32768 x 32768 is larger than 16384 x 16384, the largest a sensor can be\n"
                       "Loading Calibration data failed\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "lut_0.bin"));
}

// A lens value no lens has (L:1e300 maps every direction onto the centre) makes no table.
TEST(CubeLutFiles, DegenerateLensValuesAreRefused) {
    temp_folder dir;
    std::vector<pinhole> rig = small_rig();
    rig[1].lin = 1e300;
    write_all(dir / "rig.cal", pinhole_text(rig, width, height));
    write_masks(dir, 4, width, height, 255);
    std::string printed;
    EXPECT_EQ(run_luts(dir / "rig.cal", dir / "mask", dir / "lut", 30.0f, 129, true, printed),
              result_code::bad_contents);
    EXPECT_EQ(printed, "Model line 2: L:1e+300 is outside any lens, [-10, 10]\nLoading Calibration data failed\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "lut_0.bin"));
}

// The masks decoded and weighed at a time: by the processors, then by the memory their decode takes.
TEST(CubeLutFiles, MasksInFlightAreBoundedByProcessorsAndMemory) {
    constexpr std::size_t gib = std::size_t{1} << 30, uhd = 3840 * 2160, largest = 16384u * 16384u;
    struct {
        std::size_t count;
        int processors;
        std::size_t pixels, budget, ahead;
    } cases[] = {
        {4, 8, uhd, 6 * gib, 4},      // four at most
        {8, 1, uhd, 6 * gib, 2},      // two at least
        {8, 3, uhd, 6 * gib, 3},      //
        {1, 8, uhd, 6 * gib, 1},      // never more than the cameras
        {8, 8, largest, 6 * gib, 2},  // 2 GiB each: two in 6 GiB, with the one before beside them
        {8, 8, largest, 5 * gib, 1},  //
        {8, 8, largest, 8 * gib, 3},  //
        {8, 8, largest, gib / 4, 1},  // one however large
        {8, 8, 0, 0, 1},              // nothing known: one
        {8, 8, uhd, uhd * 8 * 3, 2},  // exactly three masks' worth: two in flight and the one before
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvs::calib::masks_in_flight(c.count, c.processors, c.pixels, c.budget), c.ahead)
            << c.count << " " << c.processors << " " << c.pixels << " " << c.budget;
    EXPECT_GE(qvs::calib::mask_memory_budget(), std::size_t{256} << 20);
}
