// Production calibration on fixture pictures at 1920 x 1080 and 3840 x 2160 (four fisheye sensors, squares of
// about 55 pixels at both sizes, as fixture_scene makes them): loading and each picture stage over the four
// pictures in ms per megapixel, pair matching per pair, pose-search trials per second at 1, 2, 4 and all workers, and
// the whole job in a process of its own with its peak resident memory per input megapixel and its processor time (all
// threads, less disturbed than wall time on a busy machine). The larger size reports its time against the smaller one:
// four times the pixels should cost about four times as much. The checks of the fixture and the pictures are timed as
// a stage of their own, and the whole job is run with them and without them; the program ends with the goal line:
// with the checks at most 1.5 times the job without them, a good unit at 1920 x 1080, met or MISSED.
//
// The corner detector keeps its work matrices between pictures, so the benchmark does what the run does:
// a new detector per run, used for the four pictures in turn. A single call on a new detector measures
// the first picture only, which pays for allocating and faulting in every work matrix.
#include "checker_features.h"
#include "checker_quads.h"
#include "corner_candidates.h"
#include "fixture_scene.h"
#include "fov_overlap.h"
#include "frame_loader.h"
#include "job_file.h"
#include "pipelines.h"
#include "prod_calibration.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

constexpr const char* whole_run_flag = "--whole-run";
constexpr const char* unchecked_run_flag = "--whole-run-without-checks";
// The checks (the fixture's radius, the unit's offset, exchanged pictures) may cost at most this share of the
// job without them, on a good unit at 1920 x 1080.
constexpr double checks_goal_ratio = 1.5;
constexpr double fixture_radius_m = 1.5;

struct scene {
    int width = 0, height = 0;
    std::vector<qvs::camera_model> design;
    std::vector<cv::Mat> pictures;
    std::vector<camera_pair> pairs;
    fs::path folder;
    std::vector<std::string> paths;  // the pictures as the camera delivers them, JPEG

    scene(int w, int h) : width(w), height(h) {
        fixture_scene::fixture_options o;
        o.width = width;
        o.height = height;
        o.square_deg = 5.0 * 1920.0 / width;  // squares of about 55 pixels, as fixture_scene makes them
        design = fixture_scene::design_rig(width, height);
        const auto unit = fixture_scene::make_unit(design, 0.3 * o.square_deg, 4.0, 11);
        folder =
            fs::temp_directory_path() / ("qvs_prod_bench_" + std::to_string(::getpid()) + "_" + std::to_string(height));
        fs::create_directories(folder);
        fixture_scene::write_calibration((folder / "design.cal").string(), design,
                                         fixture_scene::design_infos(width, height));
        for (std::size_t k = 0; k < design.size(); ++k) {
            o.seed = static_cast<unsigned>(100 + k);
            pictures.push_back(fixture_scene::render_fixture(unit.models[k], o));
            paths.push_back((folder / ("camera_" + std::to_string(k) + ".jpg")).string());
            cv::imwrite(paths.back(), pictures.back());
        }
        const std::size_t n = design.size();
        std::vector<arc_set> borders(n), spokes(n);
        for (std::size_t k = 0; k < n; ++k) {
            fov_border(borders[k], design[k], width, height, false);
            fov_spokes(spokes[k], design[k], width, height, false);
        }
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = i + 1; j < n; ++j)
                if (fov_overlap(borders[i], spokes[j])) pairs.push_back({i, j});
    }
    ~scene() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    double megapixels() const { return static_cast<double>(width) * height / 1e6; }
    double input_megapixels() const { return megapixels() * static_cast<double>(pictures.size()); }
};

// By picture height: 1080 or 2160.
scene& the_scene(std::int64_t height) {
    static std::map<std::int64_t, std::unique_ptr<scene>> scenes;
    auto& s = scenes[height];
    if (!s) s = std::make_unique<scene>(static_cast<int>(height * 16 / 9), static_cast<int>(height));
    return *s;
}

const prod_detection& the_detection(std::int64_t height) {
    static std::map<std::int64_t, prod_detection> detections;
    auto it = detections.find(height);
    if (it == detections.end()) {
        const scene& s = the_scene(height);
        prod_detection d;
        // The scene is made to be found; a failure here is a broken scene, not a figure.
        if (failed(detect_and_match(d, s.pictures, s.design, s.pairs, fixture_radius_m * 1000.0)))
            throw std::runtime_error("the production scene has no features");
        it = detections.emplace(height, std::move(d)).first;
    }
    return it->second;
}

// The best figure of each benchmark per size, for the ratio of the larger size to the smaller.
std::map<std::string, std::map<std::int64_t, double>>& best_figures() {
    static std::map<std::string, std::map<std::int64_t, double>> figures;
    return figures;
}

void report_ratio(benchmark::State& state, const std::string& name, double best) {
    const std::int64_t height = state.range(0);
    auto& by_size = best_figures()[name];
    by_size[height] = best;
    if (height == 2160 && by_size.count(1080) != 0 && by_size[1080] > 0.0)
        state.counters["ratio_to_1080"] = best / by_size[1080];
}

// Times one iteration; keeps the fastest, the figure least disturbed by other work on the machine.
struct best_clock {
    double best_ms = std::numeric_limits<double>::infinity();
    std::chrono::steady_clock::time_point start;
    void begin() { start = std::chrono::steady_clock::now(); }
    void end() {
        best_ms = std::min(best_ms,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
};

// The four pictures as the job loads them, JPEG files of grey pictures.
void BM_LoadPictures(benchmark::State& state) {
    const scene& s = the_scene(state.range(0));
    cv::Mat picture;
    best_clock clock;
    for (auto _ : state) {
        clock.begin();
        for (const std::string& p : s.paths)
            if (load_gray_frame(picture, p.c_str(), 0, s.width, s.height) != qvs::calib::result_code::ok)
                state.SkipWithError("load failed");
        clock.end();
    }
    state.counters["best_ms_per_MP"] = clock.best_ms / s.input_megapixels();
    report_ratio(state, "load", clock.best_ms);
}

void BM_CornerCandidates(benchmark::State& state) {
    const scene& s = the_scene(state.range(0));
    std::size_t n = 0;
    best_clock clock;
    for (auto _ : state) {
        clock.begin();
        corner_detector_state st;
        share_local_mean_kernel(st);
        n = 0;
        for (const cv::Mat& p : s.pictures) n += detect_corner_candidates(p, st).size();
        clock.end();
    }
    state.counters["best_ms_per_picture"] = clock.best_ms / static_cast<double>(s.pictures.size());
    state.counters["best_ms_per_MP"] = clock.best_ms / s.input_megapixels();
    state.counters["candidates"] = static_cast<double>(n);
    report_ratio(state, "candidates", clock.best_ms);
}

void BM_Features(benchmark::State& state) {
    const scene& s = the_scene(state.range(0));
    std::vector<std::vector<cv::Point2d>> candidates;
    {
        corner_detector_state st;
        share_local_mean_kernel(st);
        for (const cv::Mat& p : s.pictures) candidates.push_back(detect_corner_candidates(p, st));
    }
    std::size_t n = 0;
    best_clock clock;
    for (auto _ : state) {
        clock.begin();
        n = 0;
        for (std::size_t k = 0; k < s.pictures.size(); ++k) n += detect_features(s.pictures[k], candidates[k]).size();
        clock.end();
    }
    state.counters["best_ms_per_MP"] = clock.best_ms / s.input_megapixels();
    state.counters["features"] = static_cast<double>(n);
    report_ratio(state, "features", clock.best_ms);
}

void BM_Quads(benchmark::State& state) {
    const scene& s = the_scene(state.range(0));
    const auto& d = the_detection(state.range(0));
    std::size_t n = 0;
    best_clock clock;
    for (auto _ : state) {
        clock.begin();
        n = 0;
        for (std::size_t k = 0; k < s.pictures.size(); ++k) {
            const auto quads = group_quads(d.features[k]);
            const auto classes = classify_quads(quads, quad_intensity_stats(s.pictures[k], quads, d.features[k]));
            n += classes.dark.size() + classes.bright.size();
        }
        clock.end();
    }
    state.counters["best_ms_per_MP"] = clock.best_ms / s.input_megapixels();
    state.counters["classified_quads"] = static_cast<double>(n);
    report_ratio(state, "quads", clock.best_ms);
}

// Quad matching of both colour classes and the nearest-point matching, for every candidate pair.
void BM_PairMatching(benchmark::State& state) {
    const scene& s = the_scene(state.range(0));
    const auto& d = the_detection(state.range(0));
    std::size_t n = 0;
    best_clock clock;
    for (auto _ : state) {
        clock.begin();
        n = 0;
        for (const camera_pair& pair : s.pairs) {
            const auto a = pair.first, b = pair.second;
            auto list = match_camera_pair(d.classes[a].dark, d.classes[b].dark, d.fixture[a], d.fixture[b]);
            const auto bright = match_camera_pair(d.classes[a].bright, d.classes[b].bright, d.fixture[a], d.fixture[b]);
            list.insert(list.end(), bright.begin(), bright.end());
            n += quad_match_set(list).index_a.size();
            benchmark::DoNotOptimize(nearest_matches(d.fixture[a], d.fixture[b], d.median_edge * 0.5));
        }
        clock.end();
    }
    const double per_pair = clock.best_ms / static_cast<double>(std::max<std::size_t>(s.pairs.size(), 1));
    state.counters["best_ms_per_pair"] = per_pair;
    state.counters["pairs"] = static_cast<double>(s.pairs.size());
    state.counters["naive_matches"] = static_cast<double>(n);
    report_ratio(state, "pairs", per_pair);
}

void BM_PoseSearch(benchmark::State& state) {
    const unsigned workers = static_cast<unsigned>(state.range(0));
    const auto& d = the_detection(2160);
    const pose_search_task task = d.task(the_scene(2160).pairs);
    // The search sizes its workers by the processor count: one more than the workers wanted.
    const unsigned processors = workers + 1;
    std::vector<qvs::rigid_transform> rig_from_camera;
    for (auto _ : state) {
        if (pose_search(task, processors, rig_from_camera) != qvs::calib::result_code::ok)
            state.SkipWithError("pose search failed");
    }
    state.counters["trials_per_s"] =
        benchmark::Counter(pose_trial_count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["workers"] = pose_worker_count(processors);
}

// Peak resident memory of this process in kB: the high-water mark of its own address space, which a
// new program image starts afresh (the rusage maximum would also keep what the parent held).
long peak_resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The whole job as the calibration program runs it, in this program started again: it prints the
// job's wall time in ms and the process's peak resident memory in kB.
int whole_run(int argc, char** argv, prod_checks checks) {
    if (argc < 5) return 2;
    std::vector<calibration_set> sets;
    for (int i = 4; i < argc; ++i) {
        calibration_set set;
        set_file_entry e;
        e.id = static_cast<std::int32_t>(i - 3);
        e.files.push_back(argv[i]);
        set.cameras.push_back(e);
        sets.push_back(set);
    }
    std::cout.setstate(std::ios::failbit);
    const auto t0 = std::chrono::steady_clock::now();
    prod_qa_measures qa;
    const int rc = static_cast<int>(
        cal_prod(argv[3], argv[2], sets, static_cast<float>(fixture_radius_m), 5.0, 20.0, 0.1, qa, {}, checks));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::cout.clear();
    std::cout << rc << " " << ms << " " << peak_resident_kb() << " " << qa.matched_point_count << " "
              << qa.mean_reprojection_error << std::endl;
    return rc == 0 ? 0 : 1;
}

struct whole_run_result {
    bool ok = false;
    double ms = 0.0;
    long peak_kb = 0;
    double cpu_ms = 0.0;  // user and system time of all its threads: less disturbed by other work than wall time
    int matched_points = 0;
    double mean_reprojection_px = 0.0;
};

whole_run_result run_whole(const scene& s, prod_checks checks) {
    whole_run_result r;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string design = (s.folder / "design.cal").string(), out = (s.folder / "unit.cal").string();
    std::vector<std::string> args{self, checks == prod_checks::run ? whole_run_flag : unchecked_run_flag, design, out};
    args.insert(args.end(), s.paths.begin(), s.paths.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; spawned == 0 && (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    if (spawned != 0) return r;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    r.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    int rc = -1;
    std::istringstream in(text);
    r.ok = static_cast<bool>(in >> rc >> r.ms >> r.peak_kb >> r.matched_points >> r.mean_reprojection_px) && rc == 0;
    return r;
}

// The whole job with the checks (second argument 1) and without them (0), each in a process of its own.
void BM_WholeCalProd(benchmark::State& state) {
    const scene& s = the_scene(state.range(0));
    const prod_checks checks = state.range(1) != 0 ? prod_checks::run : prod_checks::skip;
    double best_ms = std::numeric_limits<double>::infinity(), best_cpu_ms = best_ms;
    long peak_kb = 0;
    whole_run_result last;
    for (auto _ : state) {
        last = run_whole(s, checks);
        if (!last.ok) {
            state.SkipWithError("the whole run failed");
            break;
        }
        state.SetIterationTime(last.ms / 1e3);
        best_ms = std::min(best_ms, last.ms);
        best_cpu_ms = std::min(best_cpu_ms, last.cpu_ms);
        peak_kb = std::max(peak_kb, last.peak_kb);
    }
    if (!last.ok) return;
    state.counters["best_ms"] = best_ms;
    state.counters["best_cpu_ms"] = best_cpu_ms;
    state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
    state.counters["peak_MB_per_input_MP"] = static_cast<double>(peak_kb) / 1024.0 / s.input_megapixels();
    state.counters["matched_points"] = last.matched_points;
    state.counters["mean_reprojection_px"] = last.mean_reprojection_px;
    const std::string name = checks == prod_checks::run ? "whole" : "unchecked";
    report_ratio(state, name, best_ms);
    auto& cpu = best_figures()[name + "_cpu"];
    cpu[state.range(0)] = best_cpu_ms;
    if (state.range(0) == 2160 && cpu.count(1080) != 0 && cpu[1080] > 0.0)
        state.counters["cpu_ratio_to_1080"] = best_cpu_ms / cpu[1080];
    // Each with its own job's figure, once both of a size have run.
    const auto& other = best_figures()[checks == prod_checks::run ? "unchecked" : "whole"];
    if (other.count(state.range(0)) != 0 && other.at(state.range(0)) > 0.0)
        state.counters["checked_over_unchecked"] =
            checks == prod_checks::run ? best_ms / other.at(state.range(0)) : other.at(state.range(0)) / best_ms;
}

// The checks as a stage of their own: the engine's run on the scene's pictures with the checks, less the same run
// without them (the quality record is the job's either way), one pose-search worker so the stage is not lost in the
// search's scatter across processors.
void BM_FixtureChecks(benchmark::State& state) {
    const scene& s = the_scene(state.range(0));
    set_prod_processor_count(2);
    // As the job reads them from the design's file: half each lens's rated field.
    std::vector<double> rated_half_field_deg;
    for (const qvs::camera_info& info : fixture_scene::design_infos(s.pictures[0].cols, s.pictures[0].rows))
        rated_half_field_deg.push_back(0.5 * static_cast<double>(info.hfov));
    best_clock with, without;
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        for (prod_measures m : {prod_measures::all, prod_measures::quality}) {
            std::vector<qvs::camera_model> reference = s.design, refined;
            prod_qa_measures qa;
            best_clock& clock = m == prod_measures::all ? with : without;
            clock.begin();
            const result_code rc = run_prod_cal(qa, refined, s.pictures, reference, s.pairs, fixture_radius_m * 1000.0,
                                                5.0, 20.0, 0.1, m, rated_half_field_deg);
            clock.end();
            if (failed(rc)) state.SkipWithError("the run failed");
        }
    }
    std::cout.clear();
    set_prod_processor_count(0);
    state.counters["run_without_checks_ms"] = without.best_ms;
    state.counters["checks_ms"] = with.best_ms - without.best_ms;
    state.counters["checks_share"] = (with.best_ms - without.best_ms) / without.best_ms;
}

void both_sizes(benchmark::internal::Benchmark* b) { b->ArgName("height")->Arg(1080)->Arg(2160); }

void both_sizes_and_checks(benchmark::internal::Benchmark* b) {
    b->ArgNames({"height", "checks"});
    for (int height : {1080, 2160})
        for (int checks : {0, 1}) b->Args({height, checks});
}

// The goal line: the whole job of a good unit at 1920 x 1080 with the checks against the job without them, by
// the fastest wall time of each (the goal), and by processor time (all threads, less disturbed on a busy machine).
void print_checks_goal() {
    const auto& with = best_figures()["whole"];
    const auto& without = best_figures()["unchecked"];
    if (with.count(1080) == 0 || without.count(1080) == 0 || !(without.at(1080) > 0.0)) return;
    const double ratio = with.at(1080) / without.at(1080);
    const auto& with_cpu = best_figures()["whole_cpu"];
    const auto& without_cpu = best_figures()["unchecked_cpu"];
    const double cpu_ratio = with_cpu.at(1080) / without_cpu.at(1080);
    std::printf("Good unit at 1920 x 1080: the whole job %.0f ms with the checks, %.0f ms without: %.2f x (goal at "
                "most %.1f x: %s); processor time %.0f ms against %.0f ms: %.2f x\n",
                with.at(1080), without.at(1080), ratio, checks_goal_ratio,
                ratio <= checks_goal_ratio ? "met" : "MISSED", with_cpu.at(1080), without_cpu.at(1080), cpu_ratio);
}

}  // namespace

BENCHMARK(BM_LoadPictures)->Apply(both_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CornerCandidates)->Apply(both_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Features)->Apply(both_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quads)->Apply(both_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairMatching)->Apply(both_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoseSearch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(static_cast<int>(pose_worker_count(std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FixtureChecks)->Apply(both_sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WholeCalProd)->Apply(both_sizes_and_checks)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], whole_run_flag) == 0) return whole_run(argc, argv, prod_checks::run);
    if (argc >= 2 && std::strcmp(argv[1], unchecked_run_flag) == 0) return whole_run(argc, argv, prod_checks::skip);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_checks_goal();
    benchmark::Shutdown();
    return 0;
}
