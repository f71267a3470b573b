// The fine tuning as the workstation runs it against the emulated camera (pictures and factory
// calibration fetched over the device client, the archive unpacked, the tuning, four table files
// written, the corrections sent and the page refreshed) against the tuning library alone on the
// same four pictures with the same settings and the same export (the joint one, the workstation's
// default); then what the road adds to the library's time. Each side runs once untimed before it is
// timed, so neither carries a first run's cost in the process. Neither writes debug pictures: the
// workstation's working folder has no "tmp", and the library's runs have none either.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/resource.h>

#include "device_session.h"
#include "dorvex.h"
#include "file_transfer.h"
#include "orvenlink.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/work_memory.h"
#include "qvs_ui/headless.h"
#include "qvsp_dlg.h"
#include "resource_ids.h"
#include "rig_profile.h"
#include "rig_tuning.h"
#include "ui_string_table.h"

namespace fs = std::filesystem;

namespace {

// The demo's mounting errors (1/100 degree).
const std::vector<std::array<double, 2>> kErrors = {{0, 0}, {50, 50}, {-50, 60}, {50, 70}};

std::string g_folder;  // this run's own folder: the rig, and the workstation's working folder
double g_road_seconds = 0, g_library_seconds = 0;
// The workstation's road: page faults per tuning, resident memory before the first and after the last.
double g_road_faults = 0, g_resident_before_mib = 0, g_resident_after_mib = 0;

void BM_WorkstationRoad(benchmark::State& state) {
    qvs::ui::headless_backend ui;
    qvs::ui::set_backend(&ui);
    ui.adopt_current_thread();
    g_nLanguage = 1;
    qvs::os::set_sleeper([](int) {});  // the worker's fixed pauses are not the road's cost
    qvs::os::set_debug_sink([](const std::string&) {});
    qvs::emulator::camera_emulator camera;
    qvs::emulator::rig_profile profile;
    profile.errors = kErrors;
    std::string error;
    if (!qvs::emulator::serve_rig_folder(camera, g_folder + "/rig", profile, error) || !camera.start()) {
        state.SkipWithError(("emulator: " + error).c_str());
        return;
    }
    fs::create_directories(g_folder + "/work");
    fs::current_path(g_folder + "/work");
    SetExeDirectory(g_folder + "/work");
    ORV_Init();
    ORV_DEVICEINFO_V30 info{};
    g_DeviceSession.lLoginID =
        ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(camera.port()), "admin", "admin12345", &info);
    g_nDorvexChannel = 1;
    g_nStitchDistance = profile.stitch_distance_m;
    {
        CWorkDebug page;
        page.mark_created();
        page.on_init_dialog();
        double seconds = 0;
        g_resident_before_mib = double(qvs::os::resident_bytes()) / (1 << 20);
        page.AutoFineTuningWorker();  // untimed: the warm-up
        if (page.item_text(res::idc_status) != "Auto Fine Tuning succeeded.")
            state.SkipWithError(("the tuning ended with: " + page.item_text(res::idc_status)).c_str());
        const long faults_before = qvs::os::page_faults();
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            page.AutoFineTuningWorker();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (page.item_text(res::idc_status) != "Auto Fine Tuning succeeded.") {
                state.SkipWithError(("the tuning ended with: " + page.item_text(res::idc_status)).c_str());
                break;
            }
        }
        g_road_seconds = seconds / double(std::max<benchmark::IterationCount>(1, state.iterations()));
        g_road_faults = double(qvs::os::page_faults() - faults_before) /
                        double(std::max<benchmark::IterationCount>(1, state.iterations()));
        g_resident_after_mib = double(qvs::os::resident_bytes()) / (1 << 20);
        state.counters["faults_per_tuning"] = g_road_faults;
        state.counters["s_per_tuning"] = g_road_seconds;
    }
    ORV_Logout_V30(g_DeviceSession.lLoginID);
    g_DeviceSession.lLoginID = -1;
    ORV_Cleanup();
    fs::current_path(g_folder);
    SetExeDirectory("");
    qvs::os::set_sleeper(nullptr);
    qvs::os::set_debug_sink(nullptr);
    qvs::ui::set_backend(nullptr);
}

void BM_LibraryAlone(benchmark::State& state) {
    // The export the road runs: the page's default method, the joint one.
    const auto tune = [] {
        return qvs_scene::run_rig_joint_tuning(g_folder + "/rig", qvs_scene::panorama_setup{}, 0.25, 20, 0);
    };
    if (tune().code != 0) state.SkipWithError("the library failed");  // untimed: the warm-up
    qvs::os::return_free_memory();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = tune();
        qvs::os::return_free_memory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.code != 0) {
            state.SkipWithError("the library failed");
            break;
        }
    }
    g_library_seconds = seconds / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["s_per_tuning"] = g_library_seconds;
}

BENCHMARK(BM_WorkstationRoad)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibraryAlone)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qvs::os::keep_work_memory_in_heap();  // as the workstation does, before any thread
    benchmark::Initialize(&argc, argv);
    std::string pattern = (fs::temp_directory_path() / "qvs_aft_road_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    g_folder = pattern;
    std::printf("rendering the rig (3840 x 2160 sensors) into %s\n", g_folder.c_str());
    qvs::emulator::camera_emulator scratch;
    qvs::emulator::rig_profile profile;
    profile.errors = kErrors;
    std::string error;
    if (!qvs::emulator::load_rig_profile(scratch, g_folder + "/rig", profile, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // No "tmp" below the library's working folder, as below the workstation's: no debug pictures.
    fs::current_path(g_folder);
    benchmark::RunSpecifiedBenchmarks();
    if (g_road_seconds > 0 && g_library_seconds > 0)
        std::printf("the workstation's road (joint export) adds %.2f s (%.0f %%) to the library's %.2f s per tuning "
                    "(the same export, same pictures and settings, each side warmed by an untimed run first)\n",
                    g_road_seconds - g_library_seconds, 100.0 * (g_road_seconds / g_library_seconds - 1.0),
                    g_library_seconds);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const bool within = g_resident_after_mib - g_resident_before_mib <= 100.0;
    std::printf("the road: %.0f page faults per tuning; resident %.0f MiB before and %.0f MiB after (goal: within "
                "100 MiB, %s); peak of the process %.0f MiB\n",
                g_road_faults, g_resident_before_mib, g_resident_after_mib, within ? "met" : "MISSED",
                usage.ru_maxrss / 1024.0);
    benchmark::Shutdown();
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(g_folder, ec);
    return 0;
}
