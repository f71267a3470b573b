// The fixture fit on matches projected through a known unit: the fixture's checker corners on a sphere of known
// radius about a known centre, seen by the unit's sensors as exact pixels or with noise. No picture is rendered,
// so every error left is the fit's own.
#include "fixture_fit.h"

#include "cost_terms.h"
#include "fixture_scene.h"
#include "model_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

using namespace qvs;
using namespace qvs::calib;

namespace {

constexpr int width = 1920, height = 1080;

struct scene {
    std::vector<camera_model> design, truth;
    std::vector<observation_group> groups;
    std::vector<Eigen::Vector3d> design_places;
};

// Corners every 5 degrees up to 60 of latitude on the fixture's sphere (radius_mm about centre_mm), each pair
// of neighbouring sensors' shared ones as a group, the points started on the sphere of radius rs as the
// production job starts them. `noise` px of independent noise on every pixel; corners up to `field_deg` off a
// sensor's axis are seen.
scene make_scene(const Eigen::Vector3d& centre_mm, double radius_mm, double rs, double noise, unsigned seed,
                 double field_deg = 95.0) {
    scene s;
    s.design = fixture_scene::design_rig(width, height);
    s.truth = fixture_scene::make_unit(s.design, 1.5, 4.0, 11).models;
    for (camera_model& m : s.design) s.design_places.push_back(model_centre(m));
    std::vector<Eigen::Vector3d> corners;
    for (int j = -12; j <= 12; ++j)
        for (int i = 0; i < 72; ++i) {
            const double lat = j * 5.0 * pi / 180.0, lon = (i + 0.5) * 5.0 * pi / 180.0;
            corners.push_back(centre_mm + radius_mm * Eigen::Vector3d(std::cos(lat) * std::cos(lon),
                                                                      std::cos(lat) * std::sin(lon), std::sin(lat)));
        }
    Eigen::Matrix3Xd points(3, corners.size());
    for (std::size_t k = 0; k < corners.size(); ++k) points.col(static_cast<Eigen::Index>(k)) = corners[k];
    std::vector<Eigen::Matrix2Xd> pixels;
    std::vector<std::vector<bool>> seen;
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    for (camera_model& m : s.truth) {
        pixels.push_back(fixture_scene::project(m, points));
        const Eigen::Vector3d a = unit_from_angles(m[A_th], m[A_ph]), c = model_centre(m);
        std::vector<bool> in(corners.size());
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const Eigen::Vector2d p = pixels.back().col(static_cast<Eigen::Index>(k));
            in[k] = (corners[k] - c).normalized().dot(a) > std::cos(field_deg * pi / 180.0) && p.x() > 5 &&
                    p.x() < width - 5 && p.y() > 5 && p.y() < height - 5;
        }
        seen.push_back(in);
        if (noise > 0.0)
            for (Eigen::Index k = 0; k < pixels.back().cols(); ++k)
                pixels.back().col(k) += Eigen::Vector2d(gauss(rng), gauss(rng));
    }
    for (std::uint64_t a = 0; a < 4; ++a) {
        const std::uint64_t b = (a + 1) % 4;
        observation_group g;
        g.cameras = {std::min(a, b), std::max(a, b)};
        g.target_points = Eigen::Matrix3Xd::Zero(3, 1);
        for (std::size_t k = 0; k < corners.size(); ++k) {
            if (!seen[a][k] || !seen[b][k]) continue;
            std::vector<Eigen::MatrixX2d> views;
            for (std::uint64_t c : g.cameras) {
                Eigen::MatrixX2d p(1, 2);
                p << pixels[c](0, static_cast<Eigen::Index>(k)), pixels[c](1, static_cast<Eigen::Index>(k));
                views.push_back(p);
            }
            g.image_points.push_back(views);
            const Eigen::Vector3d t = rs * corners[k].normalized();
            ModelPose pose;
            pose[3] = t.x();
            pose[4] = t.y();
            pose[5] = t.z();
            g.rig_from_target.push_back(pose);
        }
        s.groups.push_back(g);
    }
    return s;
}

fixture_fit fit(const scene& s, const std::vector<camera_model>& start, double rs,
                const std::vector<double>& rated_half_field_deg = {}) {
    std::vector<std::vector<int>> free(4);
    for (std::size_t k = 0; k < 4; ++k)
        free[k] = k == 0 ? std::vector<int>{H_0, H_2, V_0, V_1, V_2, O_th, O_ph}
                         : std::vector<int>{H_0, H_1, H_2, V_0, V_1, V_2, A_th, A_ph, C_0, C_1, C_2, O_th, O_ph};
    std::vector<cost_term> terms;
    for (std::uint64_t k = 0; k < 4; ++k) terms.push_back(make_axis_alignment_term(k, 1e-4));
    lm_options options{24.0, false, 1e-5, 1e-7, 50, true};
    options.damping = lm_damping::gain_ratio;
    return fit_fixture(start, s.groups, s.design_places, free, {POSE_TX, POSE_TY, POSE_TZ}, terms, options, rs, 0.1,
                       rated_half_field_deg);
}

}  // namespace

// Exact pixels: the fit lands on the truth, the unit's offset and the fixture's radius, from the design's sensors
// as from the truth's.
TEST(FixtureFit, ExactMatchesPlaceTheUnitAndTheRadiusFromAnyStart) {
    struct {
        const char* name;
        Eigen::Vector3d centre;  // the fixture's centre from the unit's origin: the unit sits the other way
        double radius;           // the fixture's true radius; 1500 mm is given
    } cases[] = {
        {"centred", {0.0, 0.0, 0.0}, 1500.0},
        {"5 mm toward sensor 3", {0.0, 5.0, 0.0}, 1500.0},
        {"4 mm across and 3 mm low", {2.0, -3.5, 3.0}, 1500.0},
        {"radius 2 % larger than given", {0.0, 0.0, 0.0}, 1530.0},
    };
    for (const auto& c : cases) {
        const scene s = make_scene(c.centre, c.radius, 1500.0, 0.0, 1);
        for (const auto* start : {&s.truth, &s.design}) {
            const fixture_fit f = fit(s, *start, 1500.0);
            const char* from = start == &s.truth ? "from the truth" : "from the design";
            EXPECT_NEAR((f.unit_offset + c.centre).norm(), 0.0, 0.05)
                << c.name << ", " << from << ": " << f.unit_offset.transpose();
            EXPECT_NEAR(f.radius, c.radius, 0.1) << c.name << ", " << from;
        }
    }
}

// Independent pixel noise: the fit ends at the least of its cost, wherever it starts (a solve that stops where
// its steps fail keeps millimetres of its start); and over noise draws the offsets scatter about the truth as the
// errors stated say (the squared offset in units of its covariance averages 3 over three axes), and the radius
// likewise.
TEST(FixtureFit, NoisedMatchesScatterAsTheStatedErrorsSay) {
    const Eigen::Vector3d centre(1.0, -2.0, 0.5);
    double offset_chi2 = 0.0, radius_chi2 = 0.0;
    const int draws = 16;
    for (int d = 0; d < draws; ++d) {
        const scene s = make_scene(centre, 1500.0, 1500.0, 0.05, 100 + static_cast<unsigned>(d));
        const fixture_fit f = fit(s, s.design, 1500.0);
        if (d < 2) {
            const fixture_fit from_truth = fit(s, s.truth, 1500.0);
            EXPECT_LT((f.unit_offset - from_truth.unit_offset).norm(), 0.05)
                << f.unit_offset.transpose() << " from the design, " << from_truth.unit_offset.transpose()
                << " from the truth";
            EXPECT_NEAR(f.radius, from_truth.radius, 0.05);
        }
        const Eigen::Vector3d e = f.unit_offset + centre;
        offset_chi2 += e.dot(f.unit_offset_covariance.ldlt().solve(e));
        radius_chi2 += std::pow((f.radius - 1500.0) / f.radius_standard_error, 2);
    }
    offset_chi2 /= draws;
    radius_chi2 /= draws;
    std::cout << "mean squared offset in its covariance " << offset_chi2 << " (3 expected), radius " << radius_chi2
              << " (1 expected)\n";
    // Below 1.5 the errors are stated half as large again as they are: the check then misses units it could name.
    EXPECT_GT(offset_chi2, 1.5);
    EXPECT_LT(offset_chi2, 6.0);
    EXPECT_GT(radius_chi2, 0.3);
    EXPECT_LT(radius_chi2, 2.5);
}

// The far corners' rings: a sensor's corners of one ring beyond its lens's rated field, all moved alike along the
// ray from the picture's centre, move the unit's offset as the covariance stated for them says. Sensor 0's rings are
// moved in turn by their stated deviation and the fit repeated from the design: the offset's moves, squared and
// summed over the rings, are the covariance the rings add (the statement is linear, the refits are not).
TEST(FixtureFit, FarCornerRingsStateTheOffsetMovesTheyCause) {
    const scene s = make_scene(Eigen::Vector3d::Zero(), 1500.0, 1500.0, 0.0, 1, 130.0);
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> rated{95.0, inf, inf, inf};  // sensor 0's rings only
    const fixture_fit base = fit(s, s.design, 1500.0, rated);
    camera_model truth = s.truth[0];
    const Eigen::Vector3d axis = unit_from_angles(truth[A_th], truth[A_ph]), centre = model_centre(truth);
    const Eigen::Matrix3Xd on_axis = centre + 1000.0 * axis;
    const Eigen::Vector2d picture_centre = fixture_scene::project(truth, on_axis).col(0);
    Eigen::Matrix3d moves = Eigen::Matrix3d::Zero();
    for (std::size_t ring = 0; ring < far_corner_rings.size(); ++ring) {
        const double from = 95.0 + far_corner_rings[ring].from_deg,
                     to = ring + 1 < far_corner_rings.size() ? 95.0 + far_corner_rings[ring + 1].from_deg : 180.0;
        scene moved = s;
        int count = 0;
        for (observation_group& g : moved.groups)
            for (std::size_t v = 0; v < g.rig_from_target.size(); ++v)
                for (std::size_t slot = 0; slot < g.cameras.size(); ++slot) {
                    if (g.cameras[slot] != 0) continue;
                    Eigen::MatrixX2d& p = g.image_points[v][slot];
                    const Eigen::Vector3d t(g.rig_from_target[v][3], g.rig_from_target[v][4], g.rig_from_target[v][5]);
                    const double off = std::acos(std::clamp((t - centre).normalized().dot(axis), -1.0, 1.0)) * 180 / pi;
                    if (off < from || off >= to) continue;
                    const Eigen::Vector2d outward = (Eigen::Vector2d(p(0, 0), p(0, 1)) - picture_centre).normalized();
                    p.row(0) += far_corner_rings[ring].sigma_px * outward.transpose();
                    ++count;
                }
        ASSERT_GE(count, 3) << "ring " << ring;
        const Eigen::Vector3d move = fit(moved, s.design, 1500.0, rated).unit_offset - base.unit_offset;
        std::cout << "ring " << ring << ": " << count << " corners moved, the offset by " << move.transpose()
                  << " mm\n";
        moves += move * move.transpose();
    }
    const Eigen::Matrix3d& stated = base.unit_offset_covariance_from_far_corners;
    std::cout << "stated deviations " << stated.diagonal().cwiseSqrt().transpose() << " mm, the moves' "
              << moves.diagonal().cwiseSqrt().transpose() << " mm\n";
    EXPECT_GT(std::sqrt(moves.trace()), 0.2);  // the rings matter at this size
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(std::sqrt(stated(a, a)), std::sqrt(moves(a, a)), 0.1 * std::sqrt(moves.trace()) + 0.02) << a;
    // Rated fields not given: no ring is counted.
    EXPECT_EQ(fit(s, s.design, 1500.0).unit_offset_covariance_from_far_corners, Eigen::Matrix3d::Zero());
}
