// Table generation for a four-sensor 3840 x 2160 rig, and the blend masks on their own.
#include "blend_mask.h"
#include "cube_lut.h"
#include "mesh_cal.h"
#include "lut_test_rig.h"
#include "qvs_lut.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <stdexcept>
#include <vector>

namespace {

constexpr int width = 3840, height = 2160;

// Fisheye sensors (L = 0) a quarter turn apart, so every face is partly seen; focal length and
// centre scaled with the picture.
std::vector<lut_test::pinhole> fisheye_rig(int w = width, int h = height) {
    std::vector<lut_test::pinhole> rig = lut_test::four_sensor_rig();
    for (auto& c : rig) {
        c.lin = 0;
        c.f = 1100.0 * w / width;
        c.cx = (w - 1) / 2.0;
        c.cy = (h - 1) / 2.0;
    }
    return rig;
}

// Per-sensor wall times kept for the closing lines, by picture size: the mean and the fastest.
struct timing {
    double mean_ms = 0, best_ms = 0;
};
using picture_size = std::pair<int, int>;
std::map<picture_size, timing> tables_ms[2];  // ZN_QVS_LutGenerate per sensor: rectangles [0], ellipses [1]
std::map<picture_size, timing> ellipse_ms;    // the ellipse mask alone
std::map<picture_size, timing> circle_ms;     // an ellipse mask with equal half axes

// Every sensor gets its own mask (bSameMask off), the picture's inscribed rectangle or ellipse.
void run_tables(benchmark::State& state, znQVS_MASK_SHAPE shape) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<char> text = lut_test::text_buffer(lut_test::pinhole_text(fisheye_rig(w, h), w, h));
    std::vector<uint16_t> mask_buffer(static_cast<std::size_t>(w) * h);
    std::array<std::vector<uint64_t>, 4> tables;
    std::array<uint64_t, QVS_LUT_MAX_CAMERAS> outputs{};
    for (std::size_t i = 0; i < 4; ++i) {
        tables[i].assign(QVS_LUT_WORDS, 0);
        outputs[i] = reinterpret_cast<uintptr_t>(tables[i].data());
    }
    znQVS_LUT_MASK mask{};
    for (auto& d : mask.stMaskDefine) d = {shape, 0, 0, static_cast<uint32_t>(w / 2), static_cast<uint32_t>(h / 2)};
    mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(mask_buffer.data());
    znQVS_LUT_INPUT input{};
    input.enType = QVS_TYPE_QVSP;
    input.u64FileInputVirAddr = reinterpret_cast<uintptr_t>(text.data());
    input.pstMask = &mask;
    input.fStitchDistance = 30.0f;
    input.enLutAccuracy = QVS_LUT_ACCURACY_HIGH;
    double total_ms = 0, best_ms = 1e300;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (ZN_QVS_LutGenerate(input, outputs.data()) != 0) state.SkipWithError("generation failed");
        benchmark::DoNotOptimize(tables[3][12345]);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total_ms += ms;
        best_ms = std::min(best_ms, ms);
    }
    const double mean = total_ms / (4.0 * static_cast<double>(state.iterations()));
    state.counters["ms_per_sensor"] = mean;
    tables_ms[shape == QVS_MASK_SHAPE_ELLIPSE ? 1 : 0][{w, h}] = {mean, best_ms / 4.0};
}

void BM_LutGenerateRectangleMasks(benchmark::State& state) { run_tables(state, QVS_MASK_SHAPE_RECT); }
void BM_LutGenerateEllipseMasks(benchmark::State& state) { run_tables(state, QVS_MASK_SHAPE_ELLIPSE); }

// One mask of the picture's size with the given half axes.
void run_mask(benchmark::State& state, znQVS_MASK_SHAPE shape, int w, int h, uint32_t a, uint32_t b) {
    std::vector<uint16_t> buffer(static_cast<std::size_t>(w) * h);
    znQVS_LUT_MASK mask{};
    mask.stMaskDefine[0] = {shape, 0, 0, a, b};
    mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(buffer.data());
    double total_ms = 0, best_ms = 1e300;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double max = 1.0;
        // The mask is a valid one; a refusal would leave nothing worth timing.
        if (failed(qvs::lut::build_blend_mask(mask, w, h, 0, max)))
            throw std::runtime_error("the benchmark's mask was refused");
        benchmark::DoNotOptimize(max);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total_ms += ms;
        best_ms = std::min(best_ms, ms);
    }
    const double mean = total_ms / static_cast<double>(state.iterations());
    state.counters["ms_per_mask"] = mean;
    if (shape == QVS_MASK_SHAPE_ELLIPSE) (a != b ? ellipse_ms : circle_ms)[{w, h}] = {mean, best_ms};
}

// The inscribed ellipse of a 3840 x 2160 sensor (half axes 1920 x 1080) and of a 1920 x 1080 one.
void BM_EllipseMask(benchmark::State& state) { run_mask(state, QVS_MASK_SHAPE_ELLIPSE, width, height, 1920, 1080); }
void BM_EllipseMask1080p(benchmark::State& state) { run_mask(state, QVS_MASK_SHAPE_ELLIPSE, 1920, 1080, 960, 540); }
void BM_CircleMask(benchmark::State& state) { run_mask(state, QVS_MASK_SHAPE_ELLIPSE, width, height, 1080, 1080); }
void BM_RectangleMask(benchmark::State& state) { run_mask(state, QVS_MASK_SHAPE_RECT, width, height, 1920, 1080); }

double project_ms[2] = {0, 0};    // ours per sensor: without and with the correction applied
std::map<int, double> opencv_ms;  // OpenCV's map per sensor, by map type

// The text model's projection of the whole cube mesh into one sensor, the bulk of a table.
void BM_ProjectMesh(benchmark::State& state) {
    const std::vector<char> text = lut_test::text_buffer(lut_test::pinhole_text(fisheye_rig(), width, height));
    qvs::lut::tarvel_cal_file_for_mesh model(30.0f);
    model.load(reinterpret_cast<uintptr_t>(text.data()));
    const qvs::lut::cube_mesh mesh = qvs::lut::make_cube_mesh(qvs::lut::sample_grid(QVS_LUT_ACCURACY_HIGH));
    qvs::lut::mesh_pixels pixels;
    const bool apply = state.range(0) != 0;
    double total_ns = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        model.project_mesh(mesh, 1, apply, {0.5, -0.25, 0.1, 3, -2}, pixels);
        benchmark::DoNotOptimize(pixels[5][255](255, 1));
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ns_per_point"] = total_ns / (6.0 * 256 * 256 * static_cast<double>(state.iterations()));
    project_ms[apply ? 1 : 0] = total_ns / 1e6 / static_cast<double>(state.iterations());
}

// The yardstick: OpenCV's fisheye map (equidistant, as the rig's sensors) for as many samples as one
// sensor's table (6 x 256 x 256, a 768 x 512 map), the rig's focal length and centre, no
// distortion; at its best settings: the fixed-point map (CV_16SC2) and the float pair (CV_32FC1).
void BM_OpenCvFisheyeMap(benchmark::State& state) {
    const cv::Matx33d K(1100, 0, 1919.5, 0, 1100, 1079.5, 0, 0, 1);
    const cv::Vec4d D(0, 0, 0, 0);
    const cv::Matx33d P(300, 0, 384, 0, 300, 256, 0, 0, 1);
    const int type = static_cast<int>(state.range(0));
    cv::Mat map1, map2;
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cv::fisheye::initUndistortRectifyMap(K, D, cv::Matx33d::eye(), P, cv::Size(768, 512), type, map1, map2);
        benchmark::DoNotOptimize(map1.data);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_sensor"] = total_ms / static_cast<double>(state.iterations());
    opencv_ms[type] = total_ms / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_OpenCvFisheyeMap)->Arg(CV_16SC2)->Arg(CV_32FC1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LutGenerateRectangleMasks)->Args({width, height})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LutGenerateEllipseMasks)->Args({width, height})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EllipseMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EllipseMask1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CircleMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectangleMask)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The same number of samples on each side (6 x 256 x 256 = 768 x 512), timed by the wall clock in
    // this one process. Ours projects every direction of the six cube faces, those behind the sensor
    // included; OpenCV's map computes every pixel of a perspective view, all of them in front of the
    // camera, so it never meets a direction it could skip.
    for (const auto& [type, ms] : opencv_ms) {
        if (!(ms > 0.0) || !(project_ms[0] > 0.0)) continue;
        std::printf("mesh projection (all 393,216 cube-face directions) %.2f ms against OpenCV's fisheye map (%s, "
                    "393,216 pixels of a perspective view) %.2f ms: %.2f x its time per sample\n",
                    project_ms[0], type == CV_16SC2 ? "CV_16SC2" : "CV_32FC1", ms, project_ms[0] / ms);
    }
    // The ellipse mask's goal is under 2 ms for a 1920 x 1080 sensor, judged by the mean wall time
    // of the mask alone; the whole generation shows what the ellipse adds per sensor.
    for (const auto& [size, t] : ellipse_ms) {
        const char* goal = size != picture_size{1920, 1080} ? ""
                           : t.mean_ms < 2.0                ? " (goal under 2 ms: met)"
                                                            : " (goal under 2 ms: missed)";
        std::printf("ellipse mask per %d x %d sensor: %.2f ms mean, %.2f ms fastest%s\n", size.first, size.second,
                    t.mean_ms, t.best_ms, goal);
    }
    for (const auto& [size, t] : circle_ms)
        std::printf("circle mask (an ellipse with equal half axes) per %d x %d sensor: %.2f ms mean, %.2f ms fastest\n",
                    size.first, size.second, t.mean_ms, t.best_ms);
    for (const auto& [size, rect] : tables_ms[0]) {
        const auto ellipse = tables_ms[1].find(size);
        if (ellipse == tables_ms[1].end()) continue;
        std::printf("ZN_QVS_LutGenerate per %d x %d sensor: ellipse masks %.2f ms, rectangle masks %.2f ms (mean; "
                    "fastest %.2f and %.2f): the ellipse adds %.2f ms by the means, %.2f ms by the fastest runs\n",
                    size.first, size.second, ellipse->second.mean_ms, rect.mean_ms, ellipse->second.best_ms,
                    rect.best_ms, ellipse->second.mean_ms - rect.mean_ms, ellipse->second.best_ms - rect.best_ms);
    }
    return 0;
}
