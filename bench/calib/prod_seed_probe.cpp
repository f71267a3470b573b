// Whether a production calibration hangs on the pose search's draws: the full-size fixture of the tests
// (1920 x 1080, the unit turned as the tests turn it) refined after eight searches that share no draw, each
// judged against the truth and against the first, and set beside what this probe measured on the same
// pictures when the search's workers still drew from rand(). Usage: calib_prod_seed_probe [width height]
#include "fixture_distance.h"
#include "fixture_scene.h"
#include "fov_overlap.h"
#include "pose_search.h"
#include "prod_calibration.h"
#include "rigid_alignment.h"
#include "synthetic_rig.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

using namespace qvs::calib;

namespace {

struct quiet {
    quiet() : saved(std::cout.rdbuf(nullptr)) {}
    ~quiet() { std::cout.rdbuf(saved); }
    std::streambuf* saved;
};

// The calibrations' distance from the truth when the pose search's workers seeded their generators from
// rand(): one srand value a draw, eight processors, this probe's measure, the same rendered pictures.
struct recorded_draws {
    int width, height, draws;
    double mean_degrees, mean_pixels, worst_degrees, worst_pixels;
};
constexpr recorded_draws before_trial_seeds[] = {
    {1920, 1080, 16, 0.0331, 0.192, 0.0389, 0.250},
    {960, 540, 16, 0.0813, 0.147, 0.0841, 0.159},
    {3840, 2160, 8, 0.0134, 0.093, 0.0158, 0.118},
};

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 1920, height = argc > 2 ? std::atoi(argv[2]) : 1080;
    fixture_scene::fixture_options o;
    o.width = width;
    o.height = height;
    o.square_deg = 5.0 * 1920.0 / width;
    const std::vector<qvs::camera_model> design = fixture_scene::design_rig(width, height);
    const fixture_scene::unit_truth unit = fixture_scene::make_unit(design, 0.3 * o.square_deg, 4.0, 11, 0.0);
    std::vector<cv::Mat> pictures;
    for (std::size_t k = 0; k < unit.models.size(); ++k) {
        o.seed = static_cast<unsigned>(100 + k);
        pictures.push_back(fixture_scene::render_fixture(unit.models[k], o));
    }
    const std::size_t n = design.size();
    std::vector<arc_set> borders(n), spokes(n);
    for (std::size_t i = 0; i < n; ++i) {
        fov_border(borders[i], design[i], width, height, false);
        fov_spokes(spokes[i], design[i], width, height, false);
    }
    std::vector<camera_pair> pairs;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (fov_overlap(borders[i], spokes[j])) pairs.push_back({i, j});
    std::vector<std::vector<qvs::camera_model>> solved;
    double best_degrees = 1e9, best_pixels = 1e9, worst_degrees = 0.0, worst_pixels = 0.0;
    for (std::uint32_t k = 0; k < 8; ++k) {
        set_prod_pose_seed_offset(k * pose_trial_count);  // draws shared with no other run
        std::vector<qvs::camera_model> models = design, out;
        prod_qa_measures qa;
        result_code rc;
        {
            quiet q;
            rc = run_prod_cal(qa, out, pictures, models, pairs, 1500.0, 5.0, 20.0, 0.1, prod_measures::quality);
        }
        if (failed(rc)) {
            std::printf("draws %u: result %d\n", k, static_cast<int>(rc));
            return 1;
        }
        solved.push_back(out);
        const auto truth = prod_fixture::rig_distance(unit.models, out, o);
        const auto first = prod_fixture::rig_distance(solved[0], out, o);
        best_degrees = std::min(best_degrees, truth.first);
        best_pixels = std::min(best_pixels, truth.second);
        worst_degrees = std::max(worst_degrees, truth.first);
        worst_pixels = std::max(worst_pixels, truth.second);
        std::printf("draws %u: %.4f degree, %.3f px from the truth; %.4f degree, %.3f px from the first\n", k,
                    truth.first, truth.second, first.first, first.second);
    }
    set_prod_pose_seed_offset(0);
    double spread_degrees = 0.0, spread_pixels = 0.0;
    for (const auto& a : solved)
        for (const auto& b : solved) {
            const auto d = prod_fixture::rig_distance(a, b, o);
            spread_degrees = std::max(spread_degrees, d.first);
            spread_pixels = std::max(spread_pixels, d.second);
        }
    const bool met = spread_degrees <= 0.002 && spread_pixels <= 0.01;
    std::printf("Goal (eight searches' calibrations within 0.002 degree and 0.01 px of each other): %s, %.4f degree "
                "and %.3f px apart at most; the best %.4f degree, %.3f px from the truth\n",
                met ? "met" : "MISSED", spread_degrees, spread_pixels, best_degrees, best_pixels);
    for (const recorded_draws& r : before_trial_seeds) {
        if (r.width != width || r.height != height) continue;
        // No worse than before: the furthest of the eight no further from the truth than the old draws' mean.
        const bool no_worse = worst_degrees <= r.mean_degrees && worst_pixels <= r.mean_pixels;
        std::printf("Goal (no further from the truth than when the search drew from rand(): %d draws %.4f degree, "
                    "%.3f px on average, %.4f degree, %.3f px at worst): %s, %.4f degree and %.3f px at worst\n",
                    r.draws, r.mean_degrees, r.mean_pixels, r.worst_degrees, r.worst_pixels,
                    no_worse ? "met" : "MISSED", worst_degrees, worst_pixels);
    }
    return 0;
}
