// Projection cost of the calibration models over one cube face (256 rows of 256 directions, as
// the lookup tables hand them), and the cost of reading the texts. per_point is the time per direction or pixel.

#include "cal.h"
#include "pt_cal.h"
#include "tarvel_cal_file.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

constexpr int face_side = 256;

// One entry per face row. Each entry is a 256 x 3 matrix of unnormalised directions (1, u, v),
// with u and v at cell centres in (-1, 1).
qvs::point_block cube_face() {
    qvs::point_block face;
    for (int row = 0; row < face_side; ++row) {
        Eigen::MatrixXd m(face_side, 3);
        for (int col = 0; col < face_side; ++col) {
            const double u = (col + 0.5) / face_side * 2 - 1, v = (row + 0.5) / face_side * 2 - 1;
            m.row(col) << 1.0, u, v;  // the face looking along +x
        }
        face[static_cast<std::size_t>(row)] = m;
    }
    return face;
}

// Time per point; the library prints it with its SI prefix (ns).
benchmark::Counter per_point(double points) {
    // points must be the count handled in one iteration for the result to be a per-point time.
    return benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The first line gives the picture size and lens, and the second gives one model's keys.
// read_texts relies on the first line being exactly 39 characters.
const char* const calibration_text =
    "Width:3840 Height:2160 Lens:1 Hfov:190\n"
    "C_0:35 C_1:0 C_2:0 A_th:1.5708 A_ph:0 H_0:1919.5 H_1:-1157.94 H_2:0 V_0:1079.5 V_1:0 V_2:-1157.94 "
    "O_th:1.5708 O_ph:0 rho_0:0 rho_1:-0.002 rho_2:0 L:0 LAMBDA:0\n";

void tarvel_world_to_image(benchmark::State& state) {
    std::istringstream in(calibration_text);
    qvs::tarvel_cal_file model(10.0f);
    qvs::read_cal_text(in, model.models, model.camera_infos);
    const std::vector<qvs::point_block> faces{cube_face()};
    std::vector<qvs::point_block> images;
    for (auto _ : state) {
        // Cleared each iteration so that world_to_image always starts from an empty output.
        images.clear();
        model.world_to_image(faces, 0, images);
        benchmark::DoNotOptimize(images.data());
    }
    state.counters["per_point"] = per_point(face_side * face_side);
}
BENCHMARK(tarvel_world_to_image)->Unit(benchmark::kMillisecond);

void pt_world_to_image(benchmark::State& state) {
    // Arg 0 reads as rectilinear (f0, v120) and Arg 2 as fisheye (f2, v190). The other image
    // parameters are the same.
    const bool rectilinear = state.range(0) == 0;
    std::istringstream in(std::string("p w8000 h4000 f2 v360\n") +
                          (rectilinear ? "i w3840 h2160 f0 v120 a0.01 b-0.02 c0.015 d5 e-4 g1 t-2 y90 p0 r0\n"
                                       : "i w3840 h2160 f2 v190 a0.01 b-0.02 c0.015 d5 e-4 g1 t-2 y90 p0 r0\n"));
    qvs::pt_cal model;
    qvs::read_pt_project(in, model);
    const std::vector<qvs::point_block> faces{cube_face()};
    std::vector<qvs::point_block> images;
    for (auto _ : state) {
        images.clear();
        model.world_to_image(faces, 0, images);
        benchmark::DoNotOptimize(images.data());
    }
    state.SetLabel(rectilinear ? "rectilinear" : "fisheye");
    state.counters["per_point"] = per_point(face_side * face_side);
}
BENCHMARK(pt_world_to_image)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void pt_image_to_world(benchmark::State& state) {
    std::istringstream in("p w8000 h4000 f2 v360\ni w3840 h2160 f2 v190 a0.01 b-0.02 c0.015 d5 e-4 g1 t-2\n");
    qvs::pt_cal model;
    qvs::read_pt_project(in, model);
    Eigen::MatrixXd pixels(face_side * face_side, 2);
    // Grid of 256 x 256 pixels, with x = column x 15 (0 to 3825) and y = row x 8.4 (0 to 2142),
    // spread over the 3840 x 2160 picture.
    for (int i = 0; i < pixels.rows(); ++i) pixels.row(i) << (i % face_side) * 15.0, (i / face_side) * 8.4;
    Eigen::MatrixXd world;
    for (auto _ : state) {
        model.image_to_world(world, pixels, 0);
        benchmark::DoNotOptimize(world.data());
    }
    state.counters["per_point"] = per_point(static_cast<double>(pixels.rows()));
}
BENCHMARK(pt_image_to_world)->Unit(benchmark::kMillisecond);

void read_texts(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += "Width:3840 Height:2160 Lens:1 Hfov:190\n";
    // substr(39) drops the 39-character size line, so the text holds four size lines followed by
    // four model lines.
    for (int i = 0; i < 4; ++i) text += std::string(calibration_text).substr(39);
    // Padded with NUL bytes to 10240 bytes.
    text.resize(10240, '\0');
    for (auto _ : state) {
        std::istringstream in(text);
        std::vector<qvs::camera_model> models;
        std::vector<qvs::camera_info> infos;
        qvs::read_cal_text(in, models, infos, qvs::unknown_key_policy::silent);
        benchmark::DoNotOptimize(models.data());
    }
}
BENCHMARK(read_texts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
