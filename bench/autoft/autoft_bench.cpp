// The whole fine tuning on the synthetic rig against KAZE detection alone on the same four
// rendered strips, at scale 0.25 and 0.5; then the ratio of the two, and the peak memory of a
// tuning at scale 0.5 measured in a process of its own. Both are warm here (a tuning untimed first);
// autoft_fresh_tuning_bench times the first tuning of a fresh process as well. The ratio, which the
// goal judges, comes from pairs of runs taken one right after the other (the tuning contains that
// KAZE work, so it can only be above 1); the separate timings are printed beside it.
#include "os/work_memory.h"
#include "auto_fine_tuning.h"
#include "rig_tuning.h"
#include "stitch_model.h"

#include <benchmark/benchmark.h>
#include <opencv2/features2d.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <map>

namespace fs = std::filesystem;

namespace {

// The demo's errors (1/100 degree).
const std::vector<std::array<double, 2>> errors = {{0, 0}, {50, 50}, {-50, 60}, {50, 70}};

// A fresh folder of this run (two checkouts benchmarking at once must not share one).
std::string fixture;
const std::string& fixture_folder() { return fixture; }

std::map<double, double> tuning_seconds, kaze_seconds, render_seconds;
std::map<double, std::vector<double>> paired_ratios;  // per scale: tuning over KAZE alone, pair by pair

// Per timed tuning: page faults, the kernel's share of the processor time, and the resident
// memory after the run once the process has handed its free memory back.
struct memory_figures {
    double faults = 0, kernel_share = 0, resident_before_mib = 0, resident_after_mib = 0;
};
std::map<double, memory_figures> tuning_memory;
bool default_allocator = false;  // --default-allocator: glibc's own thresholds, for comparison

double cpu_seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// The four strips exactly as the tuning cuts them, rendered through the tables qvslut makes.
std::vector<cv::Mat> rendered_strips(double scale) {
    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, fixture_folder(), qvs_scene::panorama_setup{}, scale);
    uint64_t addresses[8] = {};
    for (int i = 0; i < 4; ++i) addresses[i] = call.output.u64LutOutputVirAddr[i];
    if (ZN_QVS_LutGenerate(call.config.stLutInput, addresses) != 0) return {};
    const znQVS_STITCH_CONFIG& sc = call.config.stQvsStitchConfig;
    std::vector<cv::Mat> strips;
    for (int i = 0; i < 4; ++i) {
        qvs::stitch_model_config mc;
        mc.u32Camera = 1;
        mc.src_width = sc.stSrcSize.u32Width;
        mc.src_height = sc.stSrcSize.u32Height;
        mc.dst_width = uint32_t(sc.stDstSize.u32Width * scale);
        mc.dst_height = uint32_t(sc.stDstSize.u32Height * scale);
        mc.centre_x = int32_t(sc.stCenter.s32X * scale);
        mc.centre_y = int32_t(sc.stCenter.s32Y * scale);
        mc.fov_x = sc.stFOV.u32FOVX;
        mc.fov_y = sc.stFOV.u32FOVY;
        mc.ori_roll = sc.stORIRotation.s32Roll;
        mc.rot_yaw = sc.stRotation.s32Yaw;
        qvs::cam_strip s;
        const std::string path = call.prefix + std::to_string(i);
        if (failed(qvs::stitch_offline(mc, 2, 0, path.c_str(), &addresses[i], &s))) return {};
        if (s.w > 0)
            s.picture =
                s.picture(cv::Rect(192, 192, int(mc.dst_width), int(mc.dst_height)))(cv::Rect(s.x, s.y, s.w, s.h));
        strips.push_back(s.picture.clone());
    }
    return strips;
}

void BM_AutoFineTuning(benchmark::State& state) {
    const double scale = state.range(0) / 100.0;
    // KAZE's scale space is several hundred megabytes of fresh zeroed matrices; the first run in
    // a process pays for faulting them in. Both measurements are taken after a run that is not
    // timed, so neither carries that first-touch cost.
    qvs_scene::run_rig_tuning(fixture_folder(), qvs_scene::panorama_setup{}, scale);
    qvs::os::return_free_memory();
    memory_figures& m = tuning_memory[scale];
    m.resident_before_mib = double(qvs::os::resident_bytes()) / (1 << 20);
    const long faults_before = qvs::os::page_faults();
    rusage usage_before{}, usage_after{};
    getrusage(RUSAGE_SELF, &usage_before);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const qvs_scene::tuning_result r =
            qvs_scene::run_rig_tuning(fixture_folder(), qvs_scene::panorama_setup{}, scale);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.code != 0) state.SkipWithError("tuning failed");
        qvs::os::return_free_memory();  // what a program that tunes does after each tuning
    }
    getrusage(RUSAGE_SELF, &usage_after);
    const double runs = double(state.iterations());
    const double kernel = cpu_seconds(usage_after.ru_stime) - cpu_seconds(usage_before.ru_stime);
    const double user = cpu_seconds(usage_after.ru_utime) - cpu_seconds(usage_before.ru_utime);
    m.faults = double(qvs::os::page_faults() - faults_before) / runs;
    m.kernel_share = kernel + user > 0 ? kernel / (kernel + user) : 0;
    m.resident_after_mib = double(qvs::os::resident_bytes()) / (1 << 20);
    state.counters["faults_per_tuning"] = m.faults;
    state.counters["kernel_share"] = m.kernel_share;
    tuning_seconds[scale] = total / double(state.iterations());
    state.counters["ms_per_tuning"] = 1000 * tuning_seconds[scale];
}

// KAZE detection alone on the four strips, as the tuning runs it.
struct kaze_alone {
    std::vector<cv::Mat> strips;
    cv::Ptr<cv::KAZE> kaze = cv::KAZE::create();
    std::size_t largest = 0;

    explicit kaze_alone(double scale) : strips(rendered_strips(scale)) {
        for (const cv::Mat& s : strips) largest = std::max(largest, s.total());
    }
    bool ready() const { return strips.size() == 4; }
    void detect_all() {
        qvs::os::prefer_large_pages(largest * sizeof(float) * 160);  // as the tuning does before KAZE
        for (const cv::Mat& s : strips) {
            std::vector<cv::KeyPoint> keypoints;
            cv::Mat descriptors;
            kaze->detectAndCompute(s, cv::noArray(), keypoints, descriptors);
            benchmark::DoNotOptimize(descriptors.data);
        }
    }
};

void BM_KazeOnly(benchmark::State& state) {
    const double scale = state.range(0) / 100.0;
    kaze_alone work(scale);
    if (!work.ready()) {
        state.SkipWithError("rendering failed");
        return;
    }
    const std::vector<cv::Mat>& strips = work.strips;
    auto detect_all = [&] { work.detect_all(); };
    detect_all();  // untimed, as for the whole tuning
    // Each timed tuning starts after the free memory was handed back, so its first strip faults
    // KAZE's scale space in afresh (most of a second per strip at 0.25). KAZE alone starts from
    // the same state, or it would be timed warm against a cold tuning.
    qvs::os::return_free_memory();
    const long faults_before = qvs::os::page_faults();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        detect_all();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        qvs::os::return_free_memory();  // the same process settings as the tuning's loop
    }
    kaze_seconds[scale] = total / double(state.iterations());
    state.counters["ms_per_4_strips"] = 1000 * kaze_seconds[scale];
    state.counters["faults_per_4_strips"] = double(qvs::os::page_faults() - faults_before) / double(state.iterations());
    state.counters["strip_width"] = strips[1].cols;
}

// Everything of the tuning but feature detection and matching: the first table generation and
// the rendering of the four strips.
void BM_TablesAndRendering(benchmark::State& state) {
    const double scale = state.range(0) / 100.0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<cv::Mat> strips = rendered_strips(scale);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (strips.size() != 4) state.SkipWithError("rendering failed");
    }
    render_seconds[scale] = total / double(state.iterations());
    state.counters["ms_per_4_sensors"] = 1000 * render_seconds[scale];
}

// The tuning and KAZE alone in pairs, one right after the other, the order turned from pair to
// pair, each run after the free memory was handed back: both sides of a pair meet the same machine.
void BM_TuningOverKaze(benchmark::State& state) {
    const double scale = state.range(0) / 100.0;
    kaze_alone work(scale);
    if (!work.ready()) {
        state.SkipWithError("rendering failed");
        return;
    }
    const auto tune = [scale] {
        return qvs_scene::run_rig_tuning(fixture_folder(), qvs_scene::panorama_setup{}, scale);
    };
    tune();  // untimed, both sides
    work.detect_all();
    std::vector<double>& ratios = paired_ratios[scale];
    bool tuning_first = true;
    for (auto _ : state) {
        double tuning = 0, kaze = 0;
        for (int side = 0; side < 2; ++side) {
            qvs::os::return_free_memory();
            const bool tuning_now = (side == 0) == tuning_first;
            const auto start = std::chrono::steady_clock::now();
            if (tuning_now) {
                if (tune().code != 0) state.SkipWithError("tuning failed");
            } else {
                work.detect_all();
            }
            (tuning_now ? tuning : kaze) =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        tuning_first = !tuning_first;
        ratios.push_back(tuning / kaze);
    }
    qvs::os::return_free_memory();
}

BENCHMARK(BM_TablesAndRendering)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AutoFineTuning)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KazeOnly)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TuningOverKaze)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(6);

// Runs fn in a child process and returns its peak resident memory in MiB (-1 on failure).
template <typename F>
double child_peak_mib(F fn) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--default-allocator") == 0)
            default_allocator = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Before any thread starts, as in the programs that tune.
    if (!default_allocator) qvs::os::keep_work_memory_in_heap();
    std::printf("allocator: %s\n",
                default_allocator ? "glibc's default thresholds" : "large work memory kept in the heap");
    // Both children start from this small process, before any fixture is held here.
    std::string pattern = (fs::temp_directory_path() / "qvs_autoft_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "could not make a folder for the rig's pictures\n");
        return 1;
    }
    fixture = pattern;
    struct remove_fixture {
        ~remove_fixture() {
            std::error_code ec;
            fs::remove_all(fixture, ec);
        }
    } cleanup;
    // The tuning writes its debug pictures and tables below ./tmp when that folder exists; the
    // fixture has none, so they are not written while timed (the tuning only notes the tables).
    std::error_code ec;
    fs::current_path(fixture, ec);
    if (child_peak_mib([] {
            qvs_scene::write_rig_pictures(fixture_folder(), qvs_scene::panorama_setup{}, errors);
            return true;
        }) < 0) {
        std::fprintf(stderr, "could not render the rig\n");
        return 1;
    }
    const double peak = child_peak_mib(
        [] { return qvs_scene::run_rig_tuning(fixture_folder(), qvs_scene::panorama_setup{}, 0.5).code == 0; });
    const double render_peak = child_peak_mib([] { return rendered_strips(0.5).size() == 4; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [scale, tuning] : tuning_seconds) {
        if (!kaze_seconds.count(scale)) continue;
        std::printf("scale %.2f: whole tuning %.0f ms, KAZE alone %.0f ms (one run each, apart; both warm, the free "
                    "memory handed back before each run)\n",
                    scale, 1000 * tuning, 1000 * kaze_seconds[scale]);
    }
    for (auto& [scale, ratios] : paired_ratios) {
        if (ratios.empty()) continue;
        std::sort(ratios.begin(), ratios.end());
        const std::size_t n = ratios.size();
        const double middle = n % 2 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
        std::printf("scale %.2f: whole tuning over KAZE alone %.2f, median of %zu paired runs (%.2f to %.2f; goal at "
                    "most 1.30: %s)\n",
                    scale, middle, n, ratios.front(), ratios.back(), middle <= 1.30 ? "met" : "MISSED");
    }
    for (const auto& [scale, render] : render_seconds)
        std::printf("scale %.2f: tables and rendering of four sensors %.0f ms\n", scale, 1000 * render);
    for (const auto& [scale, m] : tuning_memory) {
        std::printf("scale %.2f: %.0f page faults per tuning, kernel %.1f %% of the processor time", scale, m.faults,
                    100 * m.kernel_share);
        if (scale == 0.5) std::printf(" (goal under 15 %%: %s)", m.kernel_share < 0.15 ? "met" : "MISSED");
        std::printf(", resident %.0f MiB before and %.0f MiB after\n", m.resident_before_mib, m.resident_after_mib);
    }
    // No goal: the offsets export's peak is KAZE's scale space over whole strips, by design.
    std::printf(
        "peak resident memory of one tuning (offsets export) at scale 0.50, in a process of its own: %.0f MiB\n", peak);
    std::printf("peak resident memory of tables and rendering alone at scale 0.50: %.0f MiB\n", render_peak);
    return 0;
}
