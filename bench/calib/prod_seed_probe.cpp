// Whether a production calibration hangs on the pose search's draws: the full-size fixture of the tests
// (1920 x 1080, the unit turned as the tests turn it) refined after eight searches that share no draw, each
// judged against the truth and against the first. Usage: calib_prod_seed_probe [width height]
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

// RMS pixel distance between two sensors' projections of fixture points the first sees, the points turned
// by `frame` before the second sees them.
double reprojection_rms(const qvs::camera_model& a_model, const qvs::camera_model& b_model,
                        const fixture_scene::fixture_options& o, const Eigen::Matrix3d& frame) {
    const Eigen::Matrix3Xd pts = fixture_scene::fixture_sample_points(o, 20000);
    const Eigen::Matrix2Xd a = fixture_scene::project(a_model, pts), b = fixture_scene::project(b_model, frame * pts);
    qvs::camera_model t = a_model;
    const Eigen::Vector3d axis = qvs::unit_from_angles(t[qvs::A_th], t[qvs::A_ph]), c = qvs::model_centre(a_model);
    double sum = 0;
    int n = 0;
    for (Eigen::Index k = 0; k < pts.cols(); ++k) {
        const Eigen::Vector3d d = (pts.col(k) - c).normalized();
        if (d.dot(axis) < std::cos(85.0 * qvs::pi / 180.0)) continue;
        if (!(a(0, k) > 0 && a(0, k) < o.width && a(1, k) > 0 && a(1, k) < o.height)) continue;
        sum += (a.col(k) - b.col(k)).squaredNorm();
        ++n;
    }
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

// The largest rotation error of a sensor against sensor 0, and the largest RMS reprojection once the two
// rigs are turned onto each other as wholes.
std::pair<double, double> distance_between(const std::vector<qvs::camera_model>& from,
                                           const std::vector<qvs::camera_model>& to,
                                           const fixture_scene::fixture_options& o) {
    double degrees = 0.0, pixels = 0.0;
    for (std::size_t k = 1; k < from.size(); ++k)
        degrees = std::max(degrees, synthetic::relative_rotation_error_deg(from, to, 0, k));
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (std::size_t k = 0; k < from.size(); ++k)
        sum += synthetic::camera_frame(to[k]) * synthetic::camera_frame(from[k]).transpose();
    const Eigen::Matrix3d frame = nearest_rotation(sum);
    for (std::size_t k = 0; k < from.size(); ++k) pixels = std::max(pixels, reprojection_rms(from[k], to[k], o, frame));
    return {degrees, pixels};
}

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
    double best_degrees = 1e9, best_pixels = 1e9;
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
        const auto truth = distance_between(unit.models, out, o);
        const auto first = distance_between(solved[0], out, o);
        best_degrees = std::min(best_degrees, truth.first);
        best_pixels = std::min(best_pixels, truth.second);
        std::printf("draws %u: %.4f degree, %.3f px from the truth; %.4f degree, %.3f px from the first\n", k,
                    truth.first, truth.second, first.first, first.second);
    }
    set_prod_pose_seed_offset(0);
    double spread_degrees = 0.0, spread_pixels = 0.0;
    for (const auto& a : solved)
        for (const auto& b : solved) {
            const auto d = distance_between(a, b, o);
            spread_degrees = std::max(spread_degrees, d.first);
            spread_pixels = std::max(spread_pixels, d.second);
        }
    const bool met = spread_degrees <= 0.002 && spread_pixels <= 0.01;
    std::printf("Goal (eight searches' calibrations within 0.002 degree and 0.01 px of each other): %s, %.4f degree "
                "and %.3f px apart at most; the best %.4f degree, %.3f px from the truth\n",
                met ? "met" : "MISSED", spread_degrees, spread_pixels, best_degrees, best_pixels);
    return 0;
}
