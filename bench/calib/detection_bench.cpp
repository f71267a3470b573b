// Chessboard detection per picture as the desk calibration runs it (load, presence check, detector with
// adaptive threshold and normalisation, sub-pixel refinement), on 1280 x 960 fisheye pictures with a board,
// on blank ones, and on the board pictures with a job that names a 10 x 6 board for the 9 x 6 one. Without
// the presence check the detector spends minutes on one blank picture (about 110 s to 250 s here on noise,
// over a minute on a fisheye picture without a board), so that case is not run. Beside the time: how many
// boards were found, and how far their corners lie from the rendered truth (RMS and largest, pixels).
#include "chessboard_detection.h"
#include "desk_scene.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <unistd.h>

using namespace qvs::calib;
namespace fs = std::filesystem;

namespace {

struct pictures {
    fs::path folder;
    std::vector<std::string> boards, blanks;
    std::vector<std::vector<Eigen::Vector2d>> truth;  // per board picture, its corners as rendered
    std::vector<std::string> names;                   // owns the paths the frame sets point at
};

const pictures& made() {
    static const pictures p = [] {
        pictures x;
        x.folder = fs::temp_directory_path() / ("qvs_detection_bench_" + std::to_string(::getpid()));
        fs::create_directories(x.folder);
        desk_scene::rig_options o;
        o.frames_per_set = 2;
        const desk_scene::scene sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o);
        std::mt19937 random(5);
        int k = 0;
        for (const auto& set : sc.sets)
            for (const auto& view : set.views) {
                const std::string name = (x.folder / ("board" + std::to_string(k++) + ".png")).string();
                cv::imwrite(name, desk_scene::render(sc.sensors[set.cameras[0]], sc.chessboard, &view, {}, random));
                x.boards.push_back(name);
                x.truth.push_back(desk_scene::project_corners(sc.sensors[set.cameras[0]], sc.chessboard, view));
            }
        for (int b = 0; b < 4; ++b) {
            const std::string name = (x.folder / ("blank" + std::to_string(b) + ".png")).string();
            cv::imwrite(name, desk_scene::render(sc.sensors[b], sc.chessboard, nullptr, {}, random));
            x.blanks.push_back(name);
        }
        return x;
    }();
    return p;
}

cal_frame_set frame_set(const std::vector<std::string>& files, int board_columns) {
    cal_frame_set s;
    set_file_entry e;
    e.id = 1;
    for (const std::string& f : files) e.files.push_back(f.c_str());
    s.cameras.push_back(e);
    s.camera_indices.push_back(0);
    s.camera_info_list.push_back({1280, 960, 180.0f, 1});
    s.board_shape[0] = board_columns;
    s.board_shape[1] = 6;
    s.set_prefix = "bench";
    s.board_scale = 25.0;
    s.save_frames = false;
    return s;
}

void run(benchmark::State& state, const std::vector<std::string>& files, int board_columns = 9) {
    const cal_frame_set set = frame_set(files, board_columns);
    std::size_t found = 0, corners = 0;
    double squares = 0.0, worst = 0.0;
    // Failed attempts write their debug frame into .\tmp\ of the current folder: the bench's own folder.
    const fs::path old = fs::current_path();
    fs::current_path(made().folder);
    std::cout.setstate(std::ios::failbit);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        found = corners = 0;
        squares = worst = 0.0;
        const set_detections detections = detect_board_views(set);
        for (std::size_t f = 0; f < detections.size(); ++f)
            for (const auto& d : detections[f]) {
                found += d.found ? 1 : 0;
                if (!d.found || &files != &made().boards) continue;
                for (std::size_t k = 0; k < d.corners.size(); ++k) {
                    const double e = (d.corners[k] - made().truth[f][k]).norm();
                    squares += e * e;
                    worst = std::max(worst, e);
                    ++corners;
                }
            }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout.clear();
    fs::current_path(old);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(files.size()));
    state.counters["ms_per_picture"] =
        1e3 * seconds / static_cast<double>(static_cast<std::size_t>(state.iterations()) * files.size());
    state.counters["found"] = static_cast<double>(found);
    if (corners > 0) {
        state.counters["corner_rms_px"] = std::sqrt(squares / static_cast<double>(corners));
        state.counters["corner_max_px"] = worst;
    }
}

void BM_detect_board_pictures(benchmark::State& state) { run(state, made().boards); }
BENCHMARK(BM_detect_board_pictures)->Unit(benchmark::kMillisecond);

void BM_detect_blank_pictures(benchmark::State& state) { run(state, made().blanks); }
BENCHMARK(BM_detect_blank_pictures)->Unit(benchmark::kMillisecond);

void BM_detect_wrong_board_size(benchmark::State& state) { run(state, made().boards, 10); }
BENCHMARK(BM_detect_wrong_board_size)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(made().folder);
    return 0;
}
