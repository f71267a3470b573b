// The joint tuning's solve alone, once a pass, on a ring of four seams drawn through a known rig
// (sensors 40 mm out from the middle, matches scattered by 0.012 degree as rendered ones are):
// without the sensors' centres (every match at the stitching distance), and with them on a
// scene at the stitching distance (solved there), on a sphere at 2.5 m (one distance a seam) and
// in a room (each match its own depth). 1750 matches a seam is what a pass at scale 0.25 keeps
// on the rendered rig, 7000 about what scale 0.5 keeps.
#include "joint_fine_tuning.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double deg = 3.141592653589793 / 180;

Eigen::Matrix3d turn_matrix(const Eigen::Vector3d& omega) {
    const double a = omega.norm();
    if (a == 0) return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(a, omega / a).toRotationMatrix();
}

double room_depth(const Eigen::Vector3d& d) {
    const Eigen::Vector3d half(2400, 1400, 2000), middle(500, 200, -400);
    double t = INFINITY;
    for (int k = 0; k < 3; ++k)
        for (double side : {-1.0, 1.0})
            if (d[k] * side > 1e-9) t = std::min(t, (middle[k] + side * half[k]) / d[k]);
    return t;
}

struct drawn {
    std::vector<qvs::seam_data> seams;
    std::vector<Eigen::Matrix3d> response;
    qvs::seam_rig rig;
};

// scene: 0 the stitching distance, 1 a sphere at 2.5 m, 2 a room.
drawn draw(int scene, int per_seam) {
    drawn out;
    out.rig.stitch_mm = 4000;
    const Eigen::Vector3d errors[4] = {{0, 0, 0}, {0.3, -0.35, 0.4}, {-0.4, 0.3, -0.3}, {0.35, 0.4, 0.3}};
    for (int p = 0; p < 4; ++p) {
        const double lon = 90.0 * p * deg;
        out.rig.centres.push_back(40 * Eigen::Vector3d(std::sin(lon), 0, -std::cos(lon)));
        out.response.push_back(Eigen::Matrix3d::Identity() * deg);
    }
    auto canvas = [&](int p, const Eigen::Vector3d& point) {
        const Eigen::Vector3d c = out.rig.centres[size_t(p)];
        const Eigen::Vector3d u = turn_matrix(-errors[p] * deg) * (point - c).normalized();
        const double t = -c.dot(u) + std::sqrt(c.dot(u) * c.dot(u) - c.squaredNorm() + 4000.0 * 4000.0);
        return Eigen::Vector3d((c + t * u) / 4000.0);
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> lon(-10, 10), lat(-60, 60);
    std::normal_distribution<double> g(0, 0.012 * deg / std::sqrt(2.0));
    for (int s = 0; s < 4; ++s) {
        qvs::seam_data sd;
        sd.pos_a = s;
        sd.pos_b = (s + 1) % 4;
        for (int i = 0; i < per_seam; ++i) {
            const double l = (90.0 * s + 45 + lon(rng)) * deg, t = lat(rng) * deg;
            const Eigen::Vector3d d(std::cos(t) * std::sin(l), std::sin(t), -std::cos(t) * std::cos(l));
            const double depth = scene == 0 ? 4000 : scene == 1 ? 2500 : room_depth(d);
            const Eigen::Vector3d jitter(g(rng), g(rng), g(rng));
            sd.matches.push_back({turn_matrix(jitter) * canvas(sd.pos_a, depth * d), canvas(sd.pos_b, depth * d)});
        }
        out.seams.push_back(sd);
    }
    return out;
}

// range(0): -1 without the centres, else the scene; range(1): matches a seam.
void BM_SeamSolve(benchmark::State& state) {
    const int scene = int(state.range(0));
    const drawn d = draw(std::max(scene, 0), int(state.range(1)));
    for (auto _ : state) {
        const qvs::joint_solution s = qvs::solve_seams(4, d.seams, d.response, 10, {}, scene < 0 ? nullptr : &d.rig);
        benchmark::DoNotOptimize(s.delta.data());
    }
    static const char* const names[] = {"without centres", "at the stitching distance", "sphere at 2.5 m", "room"};
    state.SetLabel(names[scene + 1]);
}
BENCHMARK(BM_SeamSolve)->ArgsProduct({{-1, 0, 1, 2}, {1750, 7000}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
