// A measuring program, not a benchmark: where the production job's checker corners lie against the truth. Renders
// each sensor's picture of the fixture, finds the corners as the job does, and compares every feature with the
// nearest true corner projected through the unit's own model. Prints, per look and per ring of the picture (by the
// corner's angle off the lens axis; the lens is rated to 95 degree, the pictures' corners reach further), the mean
// error along the ray from the picture's centre (positive: outward), across it, and the root mean square, for the
// features as found and as OpenCV's cornerSubPix moves them with a window of the half-width given:
//   calib_prod_corner_probe [width height [half-width [supersampling]]]
// (the renderer's samples per pixel side, 4 unless given: its own error is part of what the features show)
#include "checker_features.h"
#include "corner_candidates.h"
#include "fixture_scene.h"
#include "model_projection.h"
#include "prod_calibration.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace qvs;
using namespace qvs::calib;

namespace {

struct look {
    const char* name;
    double blur, noise, gradient, vignetting;
};

struct ring_sum {
    double along = 0.0, across = 0.0, squares = 0.0;
    int count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int width = argc >= 3 ? std::atoi(argv[1]) : 1920, height = argc >= 3 ? std::atoi(argv[2]) : 1080;
    const int half_width = argc >= 4 ? std::atoi(argv[3]) : 5;
    const look looks[] = {
        {"sharp (blur 0.6)", 0.6, 0.0, 0.0, 0.0},   {"defocus 1", 1.0, 0.0, 0.0, 0.0},
        {"defocus 1.5", 1.5, 0.0, 0.0, 0.0},        {"defocus 2", 2.0, 0.0, 0.0, 0.0},
        {"defocus 2 gradient", 2.0, 1.5, 0.4, 0.0}, {"defocus 1.5 vignetting", 1.5, 1.5, 0.0, 0.3},
    };
    const double ring_edges[] = {0.0, 30.0, 60.0, 75.0, 85.0, 95.0, 100.0, 105.0, 135.0};
    constexpr int rings = 8;
    for (const look& l : looks) {
        fixture_scene::fixture_options o;
        o.width = width;
        o.height = height;
        o.square_deg = 5.0 * 1920.0 / width;
        o.blur_sigma = l.blur;
        if (argc >= 5) o.supersample = std::atoi(argv[4]);
        o.noise_sigma = l.noise;
        o.gradient = l.gradient;
        o.vignetting = l.vignetting;
        const auto design = fixture_scene::design_rig(width, height);
        const auto unit = fixture_scene::make_unit(design, 0.3 * o.square_deg, 4.0, 11);
        const Eigen::Matrix3Xd corners = fixture_scene::fixture_corner_points(o);
        ring_sum found[rings], refined[rings];
        for (std::size_t k = 0; k < unit.models.size(); ++k) {
            o.seed = static_cast<unsigned>(100 + k);
            camera_model model = unit.models[k];
            const cv::Mat picture = fixture_scene::render_fixture(model, o);
            corner_detector_state state;
            share_local_mean_kernel(state);
            const std::vector<checker_feature> features =
                detect_features(picture, detect_corner_candidates(picture, state));
            const Eigen::Matrix2Xd positions = feature_positions(features);
            std::vector<cv::Point2f> moved;
            for (const checker_feature& f : features)
                moved.emplace_back(static_cast<float>(f.x), static_cast<float>(f.y));
            if (!moved.empty())
                cv::cornerSubPix(picture, moved, cv::Size(half_width, half_width), cv::Size(-1, -1),
                                 cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4));
            Eigen::Matrix2Xd better(2, moved.size());
            for (std::size_t m = 0; m < moved.size(); ++m)
                better.col(static_cast<Eigen::Index>(m)) << moved[m].x, moved[m].y;
            const Eigen::Matrix2Xd truth = fixture_scene::project(model, corners);
            const Eigen::Vector3d lens = unit_from_angles(model[O_th], model[O_ph]), centre = model_centre(model);
            const Eigen::Vector2d middle = fixture_scene::project(model, centre + 1000.0 * lens);
            for (Eigen::Index f = 0; f < positions.cols(); ++f) {
                Eigen::Index best = -1;
                double best_d = 1.5;
                for (Eigen::Index t = 0; t < truth.cols(); ++t) {
                    const Eigen::Vector3d ray = (corners.col(t) - centre).normalized();
                    if (ray.dot(lens) < std::cos(135.0 * pi / 180.0)) continue;
                    const double d = (truth.col(t) - positions.col(f)).norm();
                    if (d < best_d) best_d = d, best = t;
                }
                if (best < 0) continue;
                const double off_axis =
                    std::acos(std::clamp((corners.col(best) - centre).normalized().dot(lens), -1.0, 1.0)) * 180.0 / pi;
                int ring = 0;
                while (ring < rings - 1 && off_axis >= ring_edges[ring + 1]) ++ring;
                const Eigen::Vector2d out = (truth.col(best) - middle).normalized(), side(-out.y(), out.x());
                for (auto [sums, at] : {std::pair<ring_sum*, const Eigen::Matrix2Xd*>{found, &positions},
                                        std::pair<ring_sum*, const Eigen::Matrix2Xd*>{refined, &better}}) {
                    const Eigen::Vector2d e = at->col(f) - truth.col(best);
                    sums[ring].along += e.dot(out);
                    sums[ring].across += e.dot(side);
                    sums[ring].squares += e.squaredNorm();
                    ++sums[ring].count;
                }
            }
        }
        std::printf("%s (noise %.1f), cornerSubPix half-width %d:\n", l.name, l.noise, half_width);
        for (int r = 0; r < rings; ++r) {
            const auto& a = found[r];
            const auto& b = refined[r];
            if (a.count == 0) continue;
            std::printf("  %2.0f-%2.0f deg off axis, %4d corners: found %+.3f out %+.3f across %.3f rms;"
                        "  cornerSubPix %+.3f out %+.3f across %.3f rms\n",
                        ring_edges[r], ring_edges[r + 1], a.count, a.along / a.count, a.across / a.count,
                        std::sqrt(a.squares / a.count), b.along / b.count, b.across / b.count,
                        std::sqrt(b.squares / b.count));
        }
        std::fflush(stdout);
    }
    return 0;
}
