// Outputs for the stitching engine on full-size pictures: cube-face table files against the table
// library's own generation for the same four-sensor rig (its fastest path: rectangle masks it makes
// itself, tables in memory), outline polygons, mask pictures and the polar unwrap.
#include "lut_test_rig.h"
#include "pipelines.h"
#include "qvs_lut.h"
#include "temp_folder.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int width = 3840, height = 2160;

// A folder of its own for the benchmark's files, removed at exit.
const temp_folder& folder() {
    static temp_folder f;
    return f;
}

std::vector<lut_test::pinhole> fisheye_rig() {
    std::vector<lut_test::pinhole> rig = lut_test::four_sensor_rig();
    for (auto& c : rig) c.lin = 0, c.f = 1100;
    return rig;
}

// The rig's calibration text and one elliptic mask picture per sensor.
void write_rig_files() {
    static bool written = false;
    if (written) return;
    std::ofstream(folder() / "rig.cal", std::ios::binary) << lut_test::pinhole_text(fisheye_rig(), width, height);
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, cv::Point(width / 2, height / 2), cv::Size(width / 2 - 20, height / 2 - 10), 0, 0, 360,
                cv::Scalar(255), cv::FILLED);
    for (int i = 0; i < 4; ++i) cv::imwrite(folder() / ("mask_" + std::to_string(i) + ".png"), mask);
    written = true;
}

template <typename Body>
double timed_ms(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_LutFromCalibration(benchmark::State& state) {
    write_rig_files();
    const std::string cal = folder() / "rig.cal", masks = folder() / "mask", out = folder() / "lut";
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            if (qvs::calib::lut_from_calibration(cal.c_str(), masks.c_str(), out.c_str(), 30.0f, 253, true) !=
                qvs::calib::result_code::ok)
                state.SkipWithError("table files failed");
        });
    state.counters["ms_per_sensor"] = total / (4.0 * static_cast<double>(state.iterations()));
}

void BM_LutGenerateSameRig(benchmark::State& state) {
    lut_test::lut_request request(lut_test::pinhole_text(fisheye_rig(), width, height), width, height, 4);
    request.mask.bSameMask = ZN_TRUE;  // one mask for all four sensors: its fastest setting
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            if (request.run() != 0) state.SkipWithError("generation failed");
            benchmark::DoNotOptimize(request.tables[3][12345]);
        });
    state.counters["ms_per_sensor"] = total / (4.0 * static_cast<double>(state.iterations()));
}

void BM_PolyFromCalibration(benchmark::State& state) {
    write_rig_files();
    const std::string cal = folder() / "rig.cal", masks = folder() / "mask", out = folder() / "poly";
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            if (qvs::calib::poly_from_calibration(cal.c_str(), masks.c_str(), out.c_str(), 30.0f, true) !=
                qvs::calib::result_code::ok)
                state.SkipWithError("outline files failed");
        });
    state.counters["ms_per_outline"] = total / (4.0 * static_cast<double>(state.iterations()));
}

void BM_MaskTransform(benchmark::State& state) {
    write_rig_files();
    const std::string in = folder() / "mask_0.png", out = folder() / "weights.yuv";
    const char* ins[1] = {in.c_str()};
    const char* outs[1] = {out.c_str()};
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            if (qvs::calib::mask_transform(1, ins, outs) != qvs::calib::result_code::ok)
                state.SkipWithError("mask picture failed");
        });
    state.counters["ms_per_megapixel"] = total / (width * height / 1e6 * static_cast<double>(state.iterations()));
}

// A 2160 x 2160 source unwrapped into a strip of the given size; figures per megapixel of strip.
void BM_CreateOsd(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::string source = folder() / "circle.png", strip = folder() / "strip.png";
    cv::Mat picture(2160, 2160, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::imwrite(source, picture);
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            if (qvs::calib::create_osd(source.c_str(), strip.c_str(), w, h) != qvs::calib::result_code::ok)
                state.SkipWithError("unwrap failed");
        });
    state.counters["ms_per_megapixel"] = total / (w * double(h) / 1e6 * static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_LutFromCalibration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LutGenerateSameRig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyFromCalibration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateOsd)->Args({4096, 1024})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
