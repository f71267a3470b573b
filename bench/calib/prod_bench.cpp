// Production calibration on full-size fixture pictures (four 3840 x 2160 fisheye sensors, squares of
// about 55 pixels): each picture stage in ms per megapixel, pair matching per pair, pose-search trials
// per second at 1, 2, 4 and all workers, and the whole export-level job.
#include "checker_features.h"
#include "checker_quads.h"
#include "corner_candidates.h"
#include "fixture_scene.h"
#include "fov_overlap.h"
#include "job_file.h"
#include "pipelines.h"
#include "prod_calibration.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <unistd.h>

using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

constexpr int width = 3840, height = 2160;

struct scene {
    std::vector<qvs::camera_model> design;
    std::vector<cv::Mat> pictures;
    std::vector<camera_pair> pairs;
    fs::path folder;
    std::vector<std::string> paths;

    scene() {
        fixture_scene::fixture_options o;
        o.width = width;
        o.height = height;
        o.square_deg = 2.5;
        design = fixture_scene::design_rig(width, height);
        const auto unit = fixture_scene::make_unit(design, 0.75, 4.0, 11);
        folder = fs::temp_directory_path() / ("qvs_prod_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        fixture_scene::write_calibration((folder / "design.cal").string(), design,
                                         fixture_scene::design_infos(width, height));
        for (std::size_t k = 0; k < design.size(); ++k) {
            o.seed = static_cast<unsigned>(100 + k);
            pictures.push_back(fixture_scene::render_fixture(unit.models[k], o));
            paths.push_back((folder / ("camera_" + std::to_string(k) + ".png")).string());
            cv::imwrite(paths.back(), pictures.back());
        }
        std::vector<arc_set> borders(4), spokes(4);
        for (std::size_t k = 0; k < 4; ++k) {
            fov_border(borders[k], design[k], width, height, false);
            fov_spokes(spokes[k], design[k], width, height, false);
        }
        for (std::uint64_t i = 0; i < 4; ++i)
            for (std::uint64_t j = i + 1; j < 4; ++j)
                if (fov_overlap(borders[i], spokes[j])) pairs.push_back({i, j});
    }
    ~scene() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

scene& the_scene() {
    static scene s;
    return s;
}

const prod_detection& the_detection() {
    static prod_detection d = [] {
        prod_detection out;
        detect_and_match(out, the_scene().pictures, the_scene().design, the_scene().pairs, 1500.0);
        return out;
    }();
    return d;
}

const double megapixels = width * height / 1e6;

// Wall time of the timed loop, as a plain figure per iteration.
struct loop_clock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ms_per_iteration(const benchmark::State& state) const {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return ms / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    }
};

void per_megapixel(benchmark::State& state, const loop_clock& clock) {
    state.counters["ms_per_MP"] = clock.ms_per_iteration(state) / megapixels;
}

void BM_CornerCandidates(benchmark::State& state) {
    const cv::Mat& p = the_scene().pictures[0];
    corner_detector_state st;
    share_local_mean_kernel(st);
    std::size_t n = 0;
    loop_clock clock;
    for (auto _ : state) n = detect_corner_candidates(p, st).size();
    per_megapixel(state, clock);
    state.counters["candidates"] = static_cast<double>(n);
}

void BM_Features(benchmark::State& state) {
    const cv::Mat& p = the_scene().pictures[0];
    corner_detector_state st;
    share_local_mean_kernel(st);
    const auto candidates = detect_corner_candidates(p, st);
    std::size_t n = 0;
    loop_clock clock;
    for (auto _ : state) n = detect_features(p, candidates).size();
    per_megapixel(state, clock);
    state.counters["features"] = static_cast<double>(n);
}

void BM_Quads(benchmark::State& state) {
    const cv::Mat& p = the_scene().pictures[0];
    const auto& f = the_detection().features[0];
    std::size_t n = 0;
    loop_clock clock;
    for (auto _ : state) {
        const auto quads = group_quads(f);
        const auto classes = classify_quads(quads, quad_intensity_stats(p, quads, f));
        n = classes.dark.size() + classes.bright.size();
    }
    per_megapixel(state, clock);
    state.counters["classified_quads"] = static_cast<double>(n);
}

void BM_PairMatching(benchmark::State& state) {
    const auto& d = the_detection();
    const camera_pair pair = the_scene().pairs.front();
    const auto a = pair.first, b = pair.second;
    std::size_t n = 0;
    loop_clock clock;
    for (auto _ : state) {
        auto list = match_camera_pair(d.classes[a].dark, d.classes[b].dark, d.fixture[a], d.fixture[b]);
        const auto bright = match_camera_pair(d.classes[a].bright, d.classes[b].bright, d.fixture[a], d.fixture[b]);
        list.insert(list.end(), bright.begin(), bright.end());
        n = quad_match_set(list).index_a.size();
        benchmark::DoNotOptimize(nearest_matches(d.fixture[a], d.fixture[b], d.median_edge * 0.5));
    }
    state.counters["ms_per_pair"] = clock.ms_per_iteration(state);
    state.counters["naive_matches"] = static_cast<double>(n);
}

void BM_PoseSearch(benchmark::State& state) {
    const unsigned workers = static_cast<unsigned>(state.range(0));
    const auto& d = the_detection();
    const pose_search_task task = d.task(the_scene().pairs);
    // The search sizes its workers by the processor count: one more than the workers wanted.
    const unsigned processors = workers + 1;
    std::vector<Eigen::Matrix3d> rotations;
    for (auto _ : state) {
        if (pose_search(task, processors, rotations) != qvs::calib::result_code::ok) state.SkipWithError("pose search failed");
    }
    state.counters["trials_per_s"] =
        benchmark::Counter(pose_trial_count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = pose_worker_count(processors);
}

void BM_WholeCalProd(benchmark::State& state) {
    scene& s = the_scene();
    std::vector<calibration_set> sets;
    for (std::size_t i = 0; i < s.paths.size(); ++i) {
        calibration_set set;
        set_file_entry e;
        e.id = static_cast<std::int32_t>(i + 1);
        e.files.push_back(s.paths[i].c_str());
        set.cameras.push_back(e);
        sets.push_back(set);
    }
    const std::string in = (s.folder / "design.cal").string(), out = (s.folder / "unit.cal").string();
    for (auto _ : state) {
        prod_qa_measures qa;
        if (cal_prod(out.c_str(), in.c_str(), sets, 1.5f, 5.0, 20.0, 0.1, qa) != qvs::calib::result_code::ok) state.SkipWithError("failed");
        state.counters["mean_reprojection_px"] = qa.mean_reprojection_error;
        state.counters["matched_points"] = qa.matched_point_count;
    }
}

}  // namespace

BENCHMARK(BM_CornerCandidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Features)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairMatching)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoseSearch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(static_cast<int>(pose_worker_count(std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WholeCalProd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
