// The production calibration's picture stages on checkers rendered here: corner candidates at the
// rendered corners, verified features with their edge directions, quads and their colour classes.
#include "checker_features.h"
#include "checker_patch.h"
#include "checker_quads.h"
#include "corner_candidates.h"

#include "camera_model.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace qvs::calib;
using checker_patch::nearest_distance;

namespace {

checker_patch::patch tilted_patch() {
    return checker_patch::render(240, 200, 36.0, 0.21, Eigen::Vector2d(101.3, 97.6));
}

std::vector<Eigen::Vector2d> points_of(const std::vector<cv::Point2d>& c) {
    std::vector<Eigen::Vector2d> out;
    for (const auto& p : c) out.emplace_back(p.x, p.y);
    return out;
}

std::vector<Eigen::Vector2d> points_of(const std::vector<checker_feature>& f) {
    std::vector<Eigen::Vector2d> out;
    for (const auto& p : f) out.emplace_back(p.x, p.y);
    return out;
}

}  // namespace

TEST(CornerCandidates, FoundAtEveryRenderedCorner) {
    const auto patch = tilted_patch();
    corner_detector_state state;
    share_local_mean_kernel(state);
    const auto candidates = detect_corner_candidates(patch.picture, state);
    ASSERT_FALSE(patch.corners.empty());
    for (const auto& c : patch.corners) EXPECT_LT(nearest_distance(c, points_of(candidates)), 1.0) << c.transpose();
    // Row-major order of their maxima.
    for (std::size_t k = 1; k < candidates.size(); ++k) EXPECT_LE(candidates[k - 1].y - 6, candidates[k].y);
    // The state is reused for a second picture with the same result.
    EXPECT_EQ(detect_corner_candidates(patch.picture, state).size(), candidates.size());
}

TEST(CornerCandidates, NothingOnUniformOrIsolatedResponses) {
    corner_detector_state state;
    share_local_mean_kernel(state);
    cv::Mat flat(80, 90, CV_8U, cv::Scalar(120));
    EXPECT_TRUE(detect_corner_candidates(flat, state).empty());
    cv::Mat f;
    flat.convertTo(f, CV_32F);
    EXPECT_EQ(cv::countNonZero(corner_response(f, 5, state.scales[0])), 0);

    // A lone strong response pixel is cleared; a pair of equal neighbours are both maxima.
    cv::Mat r = cv::Mat::zeros(30, 30, CV_64F);
    r.at<double>(5, 5) = 100;
    r.at<double>(20, 20) = r.at<double>(20, 21) = 90;
    const auto maxima = local_maxima(r, state);
    ASSERT_EQ(maxima.size(), 3u);
    EXPECT_EQ(maxima[1], cv::Point(20, 20));
    EXPECT_EQ(maxima[2], cv::Point(21, 20));
    cv::Mat below = cv::Mat::zeros(30, 30, CV_64F);
    below.at<double>(10, 10) = 31.9;
    EXPECT_TRUE(local_maxima(below, state).empty());
}

TEST(CheckerFeatures, SubPixelCornersAndEdgeDirections) {
    const auto patch = tilted_patch();
    corner_detector_state state;
    share_local_mean_kernel(state);
    const auto features = detect_features(patch.picture, detect_corner_candidates(patch.picture, state));
    for (const auto& c : patch.corners) EXPECT_LT(nearest_distance(c, points_of(features)), 0.25) << c.transpose();
    for (const auto& f : features) {
        EXPECT_LT(nearest_distance({f.x, f.y}, patch.all_corners), 0.25);
        // Each direction lies along one of the two line families, and they are different families.
        const Eigen::Vector2d d0(f.dir0_x, f.dir0_y), d1(f.dir1_x, f.dir1_y);
        const double a0 = std::max(std::fabs(d0.dot(patch.u)), std::fabs(d0.dot(patch.v)));
        const double a1 = std::max(std::fabs(d1.dot(patch.u)), std::fabs(d1.dot(patch.v)));
        EXPECT_GT(a0, std::cos(2.0 * qvs::pi / 180.0));
        EXPECT_GT(a1, std::cos(2.0 * qvs::pi / 180.0));
        EXPECT_LT(std::fabs(d0.dot(d1)), 0.1);
    }
    // A candidate given twice yields one feature.
    std::vector<cv::Point2d> twice{{patch.corners[0].x(), patch.corners[0].y()},
                                   {patch.corners[0].x() + 1.0, patch.corners[0].y()}};
    EXPECT_EQ(detect_features(patch.picture, twice).size(), 1u);
}

TEST(CheckerFeatures, StraightEdgesAndFlatPatchesAreRejected) {
    cv::Mat edge(60, 60, CV_8U, cv::Scalar(40));
    edge(cv::Rect(30, 0, 30, 60)).setTo(210);
    cv::Mat flat(60, 60, CV_8U, cv::Scalar(90));
    for (const cv::Mat* m : {&edge, &flat}) {
        std::vector<cv::Point2d> c{{30, 30}, {29.5, 10}, {30.2, 50}};
        EXPECT_TRUE(detect_features(*m, c).empty());
    }
}

TEST(CheckerFeatures, HistogramSmoothingAndPeaks) {
    orientation_bins spike{};
    spike[3] = 1.0;
    const auto s = smooth_histogram(spike);
    EXPECT_DOUBLE_EQ(s[3], 0.39894228);
    EXPECT_DOUBLE_EQ(s[2], 0.241970725);
    EXPECT_DOUBLE_EQ(s[4], 0.241970725);
    EXPECT_DOUBLE_EQ(s[19], 1.02616307e-56);  // circular distance 16
    orientation_bins two{};
    two[0] = 1.0;
    two[16] = 3.0;
    const auto peaks = histogram_peaks(smooth_histogram(two));
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0].dir_x, 0.0, 1e-12);  // bin 16: 90 degrees, the stronger first
    EXPECT_NEAR(peaks[0].dir_y, 1.0, 1e-12);
    EXPECT_NEAR(peaks[1].dir_x, 1.0, 1e-12);
}

TEST(CheckerQuads, EveryInteriorSquareOnceWithItsColour) {
    const auto patch = tilted_patch();
    corner_detector_state state;
    share_local_mean_kernel(state);
    const auto features = detect_features(patch.picture, detect_corner_candidates(patch.picture, state));
    const auto quads = group_quads(features);
    // Squares whose four corners were all found, by their grid position.
    std::map<std::pair<long, long>, int> corner_of;
    auto grid = [&](const checker_feature& f) {
        Eigen::Vector2d q = (Eigen::Vector2d(f.x, f.y) - patch.origin) / patch.square;
        return std::make_pair(std::lround(q.dot(patch.u)), std::lround(q.dot(patch.v)));
    };
    for (std::size_t k = 0; k < features.size(); ++k) corner_of[grid(features[k])] = static_cast<int>(k);
    int expected = 0;
    for (const auto& e : corner_of) {
        auto [i, j] = e.first;
        if (corner_of.count({i + 1, j}) && corner_of.count({i, j + 1}) && corner_of.count({i + 1, j + 1})) ++expected;
    }
    ASSERT_GT(expected, 6);
    // Every unit square once; where a corner is missing at the border a longer quad may form.
    int unit_squares = 0;
    for (const auto& q : quads) {
        std::set<std::pair<long, long>> cells;
        for (int t = 0; t < 4; ++t) cells.insert(grid(features[q[t]]));
        const auto lo = *cells.begin(), hi = *cells.rbegin();
        if (hi.first - lo.first == 1 && hi.second - lo.second == 1)
            ++unit_squares;
        else
            EXPECT_LT(quad_bounds(q, features).y, 40) << "a longer quad away from the border";
    }
    EXPECT_EQ(unit_squares, expected);
    std::set<checker_quad> distinct(quads.begin(), quads.end());
    EXPECT_EQ(distinct.size(), quads.size());
    for (const auto& q : quads) {
        EXPECT_EQ(*std::min_element(q.begin(), q.end()), q[0]);
        double s = 0;  // normalised winding
        for (int t = 0; t < 4; ++t)
            s += (features[q[(t + 1) % 4]].x - features[q[t]].x) * (features[q[(t + 1) % 4]].y + features[q[t]].y);
        EXPECT_LE(s, 0.0);
    }
    const auto stats = quad_intensity_stats(patch.picture, quads, features);
    const auto classes = classify_quads(quads, stats);
    EXPECT_EQ(classes.dark.size() + classes.bright.size(), static_cast<std::size_t>(unit_squares));
    auto colour_is_dark = [&](const checker_quad& q) {
        long i = 1 << 20, j = 1 << 20;
        for (int t = 0; t < 4; ++t) {
            i = std::min(i, grid(features[q[t]]).first);
            j = std::min(j, grid(features[q[t]]).second);
        }
        return patch.dark(static_cast<int>(i), static_cast<int>(j));
    };
    for (const auto& q : classes.dark) EXPECT_TRUE(colour_is_dark(q));
    for (const auto& q : classes.bright) EXPECT_FALSE(colour_is_dark(q));
    // The same picture at 16 bits: the same statistics on a scale of 257, up to the rounding of each blur.
    cv::Mat deep;
    patch.picture.convertTo(deep, CV_16U, 257.0);
    const auto deep_stats = quad_intensity_stats(deep, quads, features);
    ASSERT_EQ(deep_stats.size(), stats.size());
    for (std::size_t k = 0; k < stats.size(); ++k) {
        EXPECT_NEAR(deep_stats[k].mean, 257.0 * stats[k].mean, 0.5 * 257.0 + 1.0) << k;
        EXPECT_NEAR(deep_stats[k].stddev, 257.0 * stats[k].stddev, 0.5 * 257.0 + 1.0) << k;
    }

    cv::Mat drawn;
    draw_quads(patch.picture, drawn, features, classes.dark);
    EXPECT_EQ(drawn.size(), patch.picture.size());
    EXPECT_EQ(drawn.type(), CV_8U);
}

TEST(CheckerQuads, BinnedSearchAgreesWithTheScan) {
    std::mt19937 g(9);
    std::uniform_real_distribution<double> pos(0, 300), ang(0, 2 * qvs::pi);
    std::vector<checker_feature> f;
    for (int k = 0; k < 400; ++k) f.push_back({pos(g), pos(g) * 0.5, 1, 0, 0, 1});
    f.push_back(f[7]);  // an exact tie: the lower index must win in both
    for (int t = 0; t < 2000; ++t) {
        const Eigen::Vector2d p = t % 3 == 0 ? Eigen::Vector2d(f[t % f.size()].x, f[t % f.size()].y)
                                             : Eigen::Vector2d(pos(g) * 1.4 - 60, pos(g) - 40);
        const double a = ang(g);
        const Eigen::Vector2d u(std::cos(a), std::sin(a));
        const std::set<std::int32_t> ex{static_cast<std::int32_t>(t % 50), 3};
        const auto slow = nearest_along(p, u, f, ex), fast = nearest_along_fast(p, u, f, ex);
        ASSERT_EQ(slow.index, fast.index) << t;
        ASSERT_EQ(slow.cost, fast.cost) << t;
    }
}

TEST(CheckerQuads, GroupingAndClassificationRules) {
    EXPECT_TRUE(group_quads({}).empty());
    std::vector<checker_feature> three{{0, 0, 1, 0, 0, 1}, {10, 0, 1, 0, 0, 1}, {0, 10, 1, 0, 0, 1}};
    EXPECT_TRUE(group_quads(three).empty());

    // nearest_along: lateral offset counts five times; behind the point is skipped; ties go to the lower index.
    std::vector<checker_feature> f{{10, 0, 1, 0, 0, 1}, {-3, 0, 1, 0, 0, 1}, {4, 1, 1, 0, 0, 1}, {4, -1, 1, 0, 0, 1}};
    auto r = nearest_along({0, 0}, {1, 0}, f, {});
    EXPECT_EQ(r.index, 2);
    EXPECT_DOUBLE_EQ(r.cost, 9.0);
    EXPECT_EQ(nearest_along({0, 0}, {1, 0}, f, {2}).index, 3);
    r = nearest_along({0, 0}, {1, 0}, f, {2, 3});
    EXPECT_EQ(r.index, 0);
    EXPECT_DOUBLE_EQ(r.cost, 10.0);
    EXPECT_EQ(nearest_along({0, 0}, {1, 0}, {f[1]}, {}).index, -1);

    // Classes: a threshold from separated neighbours, 128 with one usable neighbour, none within 1.96 sigma.
    std::vector<checker_quad> quads{{0, 1, 2, 3}, {1, 4, 5, 2}, {4, 6, 7, 5}, {10, 11, 12, 13}, {20, 21, 22, 23}};
    std::vector<quad_stats> stats{{60, 3}, {200, 4}, {58, 32}, {120, 2}, {126, 2}};
    const auto c = classify_quads(quads, stats);
    // quads[2] has stddev exactly 32: classified itself, but nobody's usable neighbour, so it sees only
    // quads[1] and uses 128. quads[3] alone uses 128 too, four sigma above its mean; quads[4] is left out.
    ASSERT_EQ(c.dark.size(), 3u);
    EXPECT_EQ(c.dark[0], quads[0]);
    EXPECT_EQ(c.dark[1], quads[2]);
    EXPECT_EQ(c.dark[2], quads[3]);
    ASSERT_EQ(c.bright.size(), 1u);
    EXPECT_EQ(c.bright[0], quads[1]);
}
