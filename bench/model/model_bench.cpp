// Throughput of the camera model: projection of a cube face's samples, unprojection of a 4K picture,
// and the derivative projection the bundle adjustment runs per board view.

#include "model_projection.h"
#include "model_unprojection.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace qvs;

// Builds a test model from axis angles (1.45, 0.3). h is the normalised derivative of the axis
// direction along phi, and v = a x h. H and V mix a scale of 1100 along h or v with 1920 or 1080
// times the axis a.
camera_model fisheye() {
    camera_model m;
    m[C_0] = 12.0;
    m[C_1] = -3.0;
    m[C_2] = 40.0;
    m[A_th] = 1.45;
    m[A_ph] = 0.3;
    const Eigen::Vector3d a = unit_from_angles(1.45, 0.3);
    const Eigen::Vector3d h = unit_d_phi(1.45, 0.3).normalized();
    const Eigen::Vector3d v = a.cross(h);
    const Eigen::Vector3d H = 1100.0 * h + 1920.0 * a, V = 1100.0 * v + 1080.0 * a;
    // Relies on H_0 to H_2 and V_0 to V_2 being consecutive values of the key enumeration.
    for (int j = 0; j < 3; ++j) {
        m[parameter_name(H_0 + j)] = H[j];
        m[parameter_name(V_0 + j)] = V[j];
    }
    m[O_th] = 1.46;
    m[O_ph] = 0.29;
    m[rho_0] = 0.01;
    m[rho_1] = -0.02;
    m[rho_2] = 0.002;
    m[L] = -0.3;
    return m;
}

// The 6 x 256 x 256 directions of a cube's faces, 30 m out.
Eigen::MatrixX3d cube_face_points() {
    // Makes 6 x 256 x 256 = 393,216 rows. Samples sit at cell centres, so u and v stay inside (-1,
    // 1): for j = 0, u = 2 * 0.5 / 256 - 1 = -0.99609.
    const int n = 256;
    Eigen::MatrixX3d p(6 * n * n, 3);
    Eigen::Index row = 0;
    for (int face = 0; face < 6; ++face) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const double u = (2.0 * (j + 0.5) / n - 1.0), v = (2.0 * (i + 0.5) / n - 1.0);
                Eigen::Vector3d d;
                switch (face) {
                    case 0: d = {1, u, v}; break;
                    case 1: d = {-1, u, v}; break;
                    case 2: d = {u, 1, v}; break;
                    case 3: d = {u, -1, v}; break;
                    case 4: d = {u, v, 1}; break;
                    default: d = {u, v, -1}; break;
                }
                // Each direction is normalised, then scaled to 30000 units, so every point lies on
                // one sphere.
                p.row(row++) = 30000.0 * d.normalized().transpose();
            }
        }
    }
    return p;
}

void per_point(benchmark::State& state, Eigen::Index n) {
    // The value n * 1e-9 is multiplied by the iterations, divided by the time, then inverted,
    // which gives nanoseconds per point. For example, 393,216 points in 4 ms per iteration give
    // about 10.2 ns.
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_project_cube_faces(benchmark::State& state) {
    camera_model m = fisheye();
    const Eigen::MatrixX3d p = cube_face_points();
    Eigen::VectorXd x, y;
    derivative_map dx, dy;
    const std::map<int, int> none;
    for (auto _ : state) {
        // Zero rotation and translation, the false flag and an empty key map.
        model_project(x, y, dx, dy, p, m, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), false, none);
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(y.data());
    }
    per_point(state, p.rows());
}
BENCHMARK(BM_project_cube_faces)->Unit(benchmark::kMillisecond);

// The lookup tables project 256 points per call; the per-call cost matters there too.
void BM_project_blocks_of_256(benchmark::State& state) {
    camera_model m = fisheye();
    const Eigen::MatrixX3d all = cube_face_points();
    // The first 256 rows are the first row of face 0.
    const Eigen::MatrixX3d p = all.topRows(256);
    Eigen::VectorXd x, y;
    derivative_map dx, dy;
    const std::map<int, int> none;
    for (auto _ : state) {
        model_project(x, y, dx, dy, p, m, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), false, none);
        benchmark::DoNotOptimize(x.data());
    }
    per_point(state, p.rows());
}
BENCHMARK(BM_project_blocks_of_256);

void BM_unproject_4k(benchmark::State& state) {
    camera_model m = fisheye();
    const int w = 3840, h = 2160;
    // 3840 x 2160 = 8,294,400 pixels, stored row-major with x in column 0 and y in column 1.
    image_points px(static_cast<Eigen::Index>(w) * h, 2);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            px(static_cast<Eigen::Index>(r) * w + c, 0) = c;
            px(static_cast<Eigen::Index>(r) * w + c, 1) = r;
        }
    world_points rays;
    for (auto _ : state) {
        model_unproject(rays, px, m);
        benchmark::DoNotOptimize(rays.data());
    }
    per_point(state, px.rows());
}
BENCHMARK(BM_unproject_4k)->Unit(benchmark::kMillisecond);

// Sixteen rows spread over the same picture: the arithmetic alone, without the first touch of a
// 200 MB result, which dominates the whole-picture figure on machines with costly page faults.
void BM_unproject_16_rows(benchmark::State& state) {
    camera_model m = fisheye();
    const int w = 3840, rows = 16;
    image_points px(static_cast<Eigen::Index>(w) * rows, 2);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w; ++c) {
            px(static_cast<Eigen::Index>(r) * w + c, 0) = c;
            // The rows fall at 67, 202 and so on up to 67 + 15 x 135 = 2092, spread across the
            // 2160 rows.
            px(static_cast<Eigen::Index>(r) * w + c, 1) = r * 135 + 67;
        }
    world_points rays;
    for (auto _ : state) {
        model_unproject(rays, px, m);
        benchmark::DoNotOptimize(rays.data());
    }
    per_point(state, px.rows());
}
BENCHMARK(BM_unproject_16_rows)->Unit(benchmark::kMillisecond);

// One board view of the bundle adjustment: 54 corners, every model and pose key.
void BM_project_derivatives_board(benchmark::State& state) {
    camera_model m = fisheye();
    Eigen::MatrixX3d p(54, 3);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 9; ++c) p.row(r * 9 + c) << 100.0 * c, 100.0 * r, 0.0;
    const Eigen::Vector3d rot(0.3, -0.5, 0.2);
    // Chosen so that board point (400, 250, 0), the centre of the 9 x 6 grid spaced 100 apart,
    // lands 1500 units along the model axis.
    const Eigen::Vector3d trans = 1500.0 * unit_from_angles(1.45, 0.3) - rodrigues(rot) * Eigen::Vector3d(400, 250, 0);
    std::map<int, int> wanted;
    // Keys 0 to 23, each mapped to itself.
    for (int k = 0; k < 24; ++k) wanted[k] = k;
    Eigen::VectorXd x, y;
    derivative_map dx, dy;
    for (auto _ : state) {
        model_project(x, y, dx, dy, p, m, rot, trans, true, wanted);
        benchmark::DoNotOptimize(dx.begin());
    }
    // A value of 1e-6 per iteration, inverted as a rate, gives microseconds per call.
    state.counters["us_per_call"] =
        benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_project_derivatives_board)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
