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
#include <stdexcept>
#include <vector>

namespace {

constexpr int width = 3840, height = 2160;

// Fisheye sensors (L = 0) a quarter turn apart, so every face is partly seen.
std::vector<lut_test::pinhole> fisheye_rig() {
    std::vector<lut_test::pinhole> rig = lut_test::four_sensor_rig();
    for (auto& c : rig) {
        c.lin = 0;
        c.f = 1100;
    }
    return rig;
}

void run_tables(benchmark::State& state, znQVS_MASK_SHAPE shape) {
    const std::vector<char> text = lut_test::text_buffer(lut_test::pinhole_text(fisheye_rig(), width, height));
    std::vector<uint16_t> mask_buffer(static_cast<std::size_t>(width) * height);
    std::array<std::vector<uint64_t>, 4> tables;
    std::array<uint64_t, QVS_LUT_MAX_CAMERAS> outputs{};
    for (std::size_t i = 0; i < 4; ++i) {
        tables[i].assign(QVS_LUT_WORDS, 0);
        outputs[i] = reinterpret_cast<uintptr_t>(tables[i].data());
    }
    znQVS_LUT_MASK mask{};
    for (auto& d : mask.stMaskDefine) d = {shape, 0, 0, width / 2, height / 2};
    mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(mask_buffer.data());
    znQVS_LUT_INPUT input{};
    input.enType = QVS_TYPE_QVSP;
    input.u64FileInputVirAddr = reinterpret_cast<uintptr_t>(text.data());
    input.pstMask = &mask;
    input.fStitchDistance = 30.0f;
    input.enLutAccuracy = QVS_LUT_ACCURACY_HIGH;
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (ZN_QVS_LutGenerate(input, outputs.data()) != 0) state.SkipWithError("generation failed");
        benchmark::DoNotOptimize(tables[3][12345]);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_sensor"] = total_ms / (4.0 * static_cast<double>(state.iterations()));
}

void BM_LutGenerateRectangleMasks(benchmark::State& state) { run_tables(state, QVS_MASK_SHAPE_RECT); }
void BM_LutGenerateEllipseMasks(benchmark::State& state) { run_tables(state, QVS_MASK_SHAPE_ELLIPSE); }

void run_mask(benchmark::State& state, znQVS_MASK_SHAPE shape, uint32_t a, uint32_t b) {
    std::vector<uint16_t> buffer(static_cast<std::size_t>(width) * height);
    znQVS_LUT_MASK mask{};
    mask.stMaskDefine[0] = {shape, 0, 0, a, b};
    mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(buffer.data());
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double max = 1.0;
        // The mask is a valid one; a refusal would leave nothing worth timing.
        if (failed(qvs::lut::build_blend_mask(mask, width, height, 0, max)))
            throw std::runtime_error("the benchmark's mask was refused");
        benchmark::DoNotOptimize(max);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_mask"] = total_ms / static_cast<double>(state.iterations());
}

void BM_EllipseMask(benchmark::State& state) { run_mask(state, QVS_MASK_SHAPE_ELLIPSE, 1920, 1080); }
void BM_CircleMask(benchmark::State& state) { run_mask(state, QVS_MASK_SHAPE_ELLIPSE, 1080, 1080); }
void BM_RectangleMask(benchmark::State& state) { run_mask(state, QVS_MASK_SHAPE_RECT, 1920, 1080); }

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
BENCHMARK(BM_LutGenerateRectangleMasks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LutGenerateEllipseMasks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EllipseMask)->Unit(benchmark::kMillisecond);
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
    return 0;
}
