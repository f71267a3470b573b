// Outputs for the stitching engine on full-size pictures: cube-face table files against the table
// library's own generation for the same four-sensor rig (its fastest path: one rectangle mask it
// makes itself, tables in memory), and that generation against OpenCV's fisheye map for as many
// samples, though not the same ones: the table is a whole cube of directions, about half of them
// behind the sensor, each weighed by the mask; the map one perspective view, all in front. Then
// outline polygons, mask pictures and the polar unwrap. The ratios of the medians per sensor are
// printed at the end, those against OpenCV with what each side computes.
#include "lut_test_rig.h"
#include "pipelines.h"
#include "qvs_lut.h"
#include "temp_folder.h"
#include "weight_map.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <map>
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
    // A mask of its own per sensor, a few pixels apart: no sensor shares another's distance map.
    for (int i = 0; i < 4; ++i) {
        cv::Mat own(height, width, CV_8UC1, cv::Scalar(0));
        cv::ellipse(own, cv::Point(width / 2, height / 2), cv::Size(width / 2 - 20 - 3 * i, height / 2 - 10), 0, 0, 360,
                    cv::Scalar(255), cv::FILLED);
        cv::imwrite(folder() / ("own_" + std::to_string(i) + ".png"), own);
    }
    written = true;
}

// The console's report, and every measured run's milliseconds per sensor kept by benchmark name
// for the ratios printed at the end.
class per_sensor_reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own console report does by default.
    per_sensor_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
    std::map<std::string, std::vector<double>> runs;
    std::map<std::string, double> reported_medians;
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports) {
            const auto c = r.counters.find("ms_per_sensor");
            if (r.error_occurred || c == r.counters.end()) continue;
            if (r.run_type == Run::RT_Iteration)
                runs[r.benchmark_name()].push_back(c->second.value);
            else if (r.aggregate_name == "median")  // all there is with --benchmark_report_aggregates_only
                reported_medians[r.run_name.str()] = c->second.value;
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

template <typename Body>
double timed_ms(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The argument: 0 for one mask picture on every sensor, 1 for a mask of its own per sensor.
void BM_LutFromCalibration(benchmark::State& state) {
    write_rig_files();
    const std::string cal = folder() / "rig.cal", masks = folder() / (state.range(0) ? "own" : "mask"),
                      out = folder() / "lut";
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

// The yardstick of the generation: OpenCV's fisheye map (equidistant, as the rig's sensors) for as
// many samples as one sensor's table (6 x 256 x 256, a 768 x 512 map), the rig's focal length and
// centre, no distortion. Its samples are one perspective view in front of the sensor, not the
// table's cube of directions, so the ratio compares as much work, not the same work. Both of its map kinds: the float
// pair (CV_32FC1), which keeps sub-pixel positions as the table words do, and the fixed-point map (CV_16SC2) with its
// interpolation index.
void BM_OpenCvFisheyeMap(benchmark::State& state) {
    const cv::Matx33d K(1100, 0, 1919.5, 0, 1100, 1079.5, 0, 0, 1);
    const cv::Vec4d D(0, 0, 0, 0);
    const cv::Matx33d P(300, 0, 384, 0, 300, 256, 0, 0, 1);
    const int type = static_cast<int>(state.range(0));
    cv::Mat map1, map2;
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            cv::fisheye::initUndistortRectifyMap(K, D, cv::Matx33d::eye(), P, cv::Size(768, 512), type, map1, map2);
            benchmark::DoNotOptimize(map1.data);
        });
    state.counters["ms_per_sensor"] = total / static_cast<double>(state.iterations());
}

// The distance map of one sensor's elliptic mask alone, against OpenCV's precise transform of the
// same mask framed by its ring (what the map reproduces float for float); the argument is the
// number of threads OpenCV may use (1: one thread's work; 0: its default).
cv::Mat ellipse_mask() {
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, cv::Point(width / 2, height / 2), cv::Size(width / 2 - 20, height / 2 - 10), 0, 0, 360,
                cv::Scalar(255), cv::FILLED);
    return mask;
}

void BM_WeightMap(benchmark::State& state) {
    const cv::Mat mask = ellipse_mask();
    const int threads = cv::getNumThreads();
    if (state.range(0) > 0) cv::setNumThreads(static_cast<int>(state.range(0)));
    qvs::calib::weight_map map;
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            qvs::calib::make_weight_map(mask, map);
            benchmark::DoNotOptimize(map.dmax);
        });
    cv::setNumThreads(threads);
    state.counters["ms_per_sensor"] = total / static_cast<double>(state.iterations());
}

void BM_OpenCvPreciseDistance(benchmark::State& state) {
    const cv::Mat mask = ellipse_mask();
    const int threads = cv::getNumThreads();
    if (state.range(0) > 0) cv::setNumThreads(static_cast<int>(state.range(0)));
    cv::Mat framed(height + 2, width + 2, CV_8UC1, cv::Scalar(0)), distance;
    double total = 0;
    for (auto _ : state)
        total += timed_ms([&] {
            cv::threshold(mask, framed(cv::Rect(1, 1, width, height)), 128, 255, cv::THRESH_BINARY);
            cv::distanceTransform(framed, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
            double largest = 0;
            cv::minMaxLoc(distance(cv::Rect(1, 1, width, height)), nullptr, &largest);
            benchmark::DoNotOptimize(largest);
        });
    cv::setNumThreads(threads);
    state.counters["ms_per_sensor"] = total / static_cast<double>(state.iterations());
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

BENCHMARK(BM_LutFromCalibration)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LutGenerateSameRig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvFisheyeMap)->Arg(CV_32FC1)->Arg(CV_16SC2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeightMap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvPreciseDistance)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolyFromCalibration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateOsd)->Args({4096, 1024})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    per_sensor_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::pair<const char*, std::string> named[] = {
        {"table files", "BM_LutFromCalibration/0"},
        {"table files, own masks", "BM_LutFromCalibration/1"},
        {"ZN_QVS_LutGenerate", "BM_LutGenerateSameRig"},
        {"OpenCV map CV_32FC1", "BM_OpenCvFisheyeMap/" + std::to_string(CV_32FC1)},
        {"OpenCV map CV_16SC2", "BM_OpenCvFisheyeMap/" + std::to_string(CV_16SC2)},
    };
    std::map<std::string, double> medians;
    for (const auto& [label, name] : named) {
        const auto it = reporter.runs.find(name);
        const auto reported = reporter.reported_medians.find(name);
        if (it != reporter.runs.end()) {
            medians[label] = median(it->second);
            std::printf("%-24s %8.3f ms per sensor, median of %zu runs\n", label, medians[label], it->second.size());
        } else if (reported != reporter.reported_medians.end()) {
            medians[label] = reported->second;
            std::printf("%-24s %8.3f ms per sensor, median of the repetitions\n", label, medians[label]);
        }
    }
    const auto ratio = [&medians](const char* a, const char* b, const char* note) {
        if (medians.count(a) && medians.count(b) && medians.at(b) > 0)
            std::printf("%s / %s: %.2f%s\n", a, b, medians.at(a) / medians.at(b), note);
    };
    ratio("table files", "ZN_QVS_LutGenerate", "");
    ratio("table files, own masks", "ZN_QVS_LutGenerate", "");
    // As many samples each, not the same ones.
    const char* const different =
        " (different samples: a whole table of cube-face directions, about half behind the sensor, each weighed "
        "by the mask, against one 768 x 512 perspective map, all in front)";
    ratio("ZN_QVS_LutGenerate", "OpenCV map CV_32FC1", different);
    ratio("ZN_QVS_LutGenerate", "OpenCV map CV_16SC2", different);
    return 0;
}
