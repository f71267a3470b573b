// The joint tuning's solve alone, once a pass, on a ring of four seams drawn through a known rig
// (sensors 40 mm out from the middle, matches scattered by 0.012 degree as rendered ones are):
// without the sensors' centres (every match at the stitching distance), and with them on a
// scene at the stitching distance (solved there), on a sphere at 2.5 m (one distance a seam) and
// in a room (each match its own depth). 1750 matches a seam is what a pass at scale 0.25 keeps
// on the rendered rig, 7000 about what scale 0.5 keeps.
#include "drawn_seams.h"
#include "joint_fine_tuning.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

struct drawn {
    std::vector<qvs::seam_data> seams;
    std::vector<Eigen::Matrix3d> response;
    qvs::seam_rig rig;
};

// scene: 0 the stitching distance, 1 a sphere at 2.5 m, 2 a room.
drawn draw(int scene, int per_seam) {
    const drawn_seams::drawn_rig rig =
        drawn_seams::quarter_turn_rig({{0, 0, 0}, {0.3, -0.35, 0.4}, {-0.4, 0.3, -0.3}, {0.35, 0.4, 0.3}});
    drawn out;
    out.rig = qvs::seam_rig{rig.centres, rig.stitch_mm};
    out.response.assign(4, Eigen::Matrix3d::Identity() * drawn_seams::deg);
    const auto depth = [scene](const Eigen::Vector3d& d) {
        return scene == 0 ? 4000 : scene == 1 ? 2500 : drawn_seams::room_depth(d);
    };
    std::mt19937 rng(5);
    for (int s = 0; s < 4; ++s)
        out.seams.push_back(
            drawn_seams::drawn_seam(rig, s, (s + 1) % 4, 90.0 * s + 45, depth, 0.012, rng, 10, per_seam));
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
