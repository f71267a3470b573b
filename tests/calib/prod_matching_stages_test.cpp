// The production calibration's geometric stages: field-of-view overlap of a rig design, quad matching
// on the fixture sphere, match sets and nearest points, and the pose search recovering known rotations
// from matches made here.
#include "fov_overlap.h"
#include "pair_matching.h"
#include "pose_search.h"

#include "fixture_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>

using namespace qvs::calib;
using qvs::keyed_default_map;

TEST(FovOverlap, BorderSamplesAsWorkedByHand) {
    const Eigen::Matrix2Xd s = fov_border_samples(1000, 800, false);
    for (int k = 0; k < 8; ++k) {
        EXPECT_DOUBLE_EQ(s(0, k), 125.0 * k);
        EXPECT_DOUBLE_EQ(s(1, k), 0.0);
        EXPECT_DOUBLE_EQ(s(0, 8 + k), 1000.0);
        EXPECT_DOUBLE_EQ(s(1, 8 + k), 100.0 * k);
        EXPECT_DOUBLE_EQ(s(0, 16 + k), 1000.0 - 125.0 * k);
        EXPECT_DOUBLE_EQ(s(1, 16 + k), 800.0);
        EXPECT_DOUBLE_EQ(s(0, 24 + k), 0.0);
        EXPECT_DOUBLE_EQ(s(1, 24 + k), 800.0 - 100.0 * k);
    }
    EXPECT_DOUBLE_EQ(fov_border_samples(1001, 800, false)(0, 7), 876.0);
    const Eigen::Matrix2Xd e = fov_border_samples(2000, 2000, true);
    EXPECT_DOUBLE_EQ(e(0, 0), 1000.0);
    EXPECT_DOUBLE_EQ(e(1, 0), 2000.0);
    EXPECT_NEAR(e(0, 31), 292.893, 1e-3);
    EXPECT_NEAR(e(1, 31), 1707.107, 1e-3);
}

TEST(FovOverlap, NeighboursOverlapOppositeSensorsDoNot) {
    auto rig = fixture_scene::design_rig(640, 360);
    std::vector<arc_set> borders(4), spokes(4);
    for (int k = 0; k < 4; ++k) {
        fov_border(borders[k], rig[k], 640, 360, false);
        fov_spokes(spokes[k], rig[k], 640, 360, false);
        EXPECT_EQ(borders[k].starts.cols(), 32);
        EXPECT_NEAR(borders[k].starts.col(3).norm(), 1.0, 1e-12);
    }
    EXPECT_TRUE(fov_overlap(borders[0], spokes[1]));
    EXPECT_TRUE(fov_overlap(borders[1], spokes[2]));
    EXPECT_TRUE(fov_overlap(borders[0], spokes[3]));
    // Narrow sensors looking in opposite directions share nothing.
    auto narrow = rig;
    for (auto& m : narrow) {
        for (auto p : {qvs::H_0, qvs::H_1, qvs::H_2, qvs::V_0, qvs::V_1, qvs::V_2}) m[p] *= 3.0;
    }
    // Keep the picture centre where it was: only the focal part was meant to grow.
    for (auto& m : narrow) {
        Eigen::Vector3d a = qvs::unit_from_angles(m[qvs::A_th], m[qvs::A_ph]);
        for (int i = 0; i < 3; ++i) {
            m[static_cast<qvs::parameter_name>(qvs::H_0 + i)] -= 2.0 * 320.0 * a[i];
            m[static_cast<qvs::parameter_name>(qvs::V_0 + i)] -= 2.0 * 180.0 * a[i];
        }
    }
    arc_set b0, s2;
    fov_border(b0, narrow[0], 640, 360, false);
    fov_spokes(s2, narrow[2], 640, 360, false);
    EXPECT_FALSE(fov_overlap(b0, s2));
}

namespace {

// Four corners of a small square on the sphere of radius r around direction d.
Eigen::Matrix3Xd square_on_sphere(const Eigen::Vector3d& d, double side, double r) {
    Eigen::Vector3d u = d.unitOrthogonal(), v = d.cross(u);
    Eigen::Matrix3Xd p(3, 4);
    p.col(0) = (d + side * (-u - v)).normalized() * r;
    p.col(1) = (d + side * (u - v)).normalized() * r;
    p.col(2) = (d + side * (u + v)).normalized() * r;
    p.col(3) = (d + side * (-u + v)).normalized() * r;
    return p;
}

}  // namespace

TEST(PairMatching, QuadCostsAndRotations) {
    const Eigen::Matrix3Xd pa = square_on_sphere(Eigen::Vector3d(1, 0.2, 0.1).normalized(), 0.02, 1500);
    const checker_quad qa{0, 1, 2, 3};
    auto same = match_quads(qa, qa, pa, pa);
    EXPECT_NEAR(same.cost, 0.0, 1e-9);
    EXPECT_EQ(same.quad_b, qa);
    // The same corners listed from another corner: rotated back into correspondence.
    auto turned = match_quads(qa, {2, 3, 0, 1}, pa, pa);
    EXPECT_NEAR(turned.cost, 0.0, 1e-9);
    EXPECT_EQ(turned.quad_b, qa);
    // Shifted by one full edge: one corner pair lies an edge outside.
    Eigen::Matrix3Xd shifted = pa;
    const Eigen::Vector3d step = pa.col(1) - pa.col(0);
    for (int k = 0; k < 4; ++k) shifted.col(k) = (pa.col(k) + 1.25 * step).normalized() * 1500;
    EXPECT_GT(match_quads(qa, qa, shifted, pa).cost, 1.2);
    EXPECT_TRUE(match_camera_pair({qa}, {qa}, shifted, pa).empty());
    EXPECT_EQ(match_camera_pair({qa}, {qa, {1, 2, 3, 0}}, pa, pa).size(), 2u);
    // The same quad on the far side of the fixture lies on the same great circles but never matches.
    EXPECT_TRUE(std::isnan(match_quads(qa, qa, Eigen::Matrix3Xd(-pa), pa).cost));
    EXPECT_TRUE(match_camera_pair({qa}, {qa}, Eigen::Matrix3Xd(-pa), pa).empty());
    // Coincident corners give a cost that is not a number, never a match.
    Eigen::Matrix3Xd flat = pa;
    flat.col(1) = flat.col(0);
    EXPECT_TRUE(std::isnan(match_quads(qa, qa, pa, flat).cost));
}

namespace {

// A patch of checker quads on the fixture sphere: corners on a grid of latitude and longitude (step in
// radians) around a direction, turned by `turn`, each quad listed from a corner that depends on `shift`.
void add_checker(Eigen::Matrix3Xd& points, std::vector<checker_quad>& quads, double lon0, double lat0, double step,
                 int columns, int rows, const Eigen::Matrix3d& turn, int shift, std::mt19937& g) {
    std::normal_distribution<double> wobble(0.0, 0.04 * step);
    const Eigen::Index first = points.cols();
    points.conservativeResize(3, first + (columns + 1) * (rows + 1));
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            const double lon = lon0 + c * step + wobble(g), lat = lat0 + r * step + wobble(g);
            points.col(first + r * (columns + 1) + c) =
                turn * Eigen::Vector3d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)) *
                1500.0;
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const auto at = [&](int rr, int cc) { return static_cast<std::int32_t>(first + rr * (columns + 1) + cc); };
            const checker_quad q{at(r, c), at(r, c + 1), at(r + 1, c + 1), at(r + 1, c)};
            const int k = (shift + r + c) % 4;
            quads.push_back({q[k], q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4]});
        }
}

}  // namespace

TEST(PairMatching, IndexByDirectionFindsWhatTheScanFinds) {
    std::mt19937 g(21);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    const double step = 2.5 * qvs::pi / 180.0;
    Eigen::Matrix3Xd pa(3, 0), pb(3, 0);
    std::vector<checker_quad> qa, qb;
    // Two cameras seeing overlapping parts of the pattern, one of them a little turned; patches on a
    // cube-map face edge and corner and across the poles; squares four and ten times larger.
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(0.6 * step, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()).toRotationMatrix();
    const Eigen::Matrix3d none = Eigen::Matrix3d::Identity();
    add_checker(pa, qa, -0.3, -0.2, step, 10, 6, none, 0, g);
    add_checker(pb, qb, -0.1, -0.25, step, 10, 6, turn, 1, g);
    add_checker(pa, qa, qvs::pi / 4 - 0.1, std::atan(1 / std::sqrt(2.0)) - 0.1, step, 8, 8, none, 2, g);
    add_checker(pb, qb, qvs::pi / 4 - 0.12, std::atan(1 / std::sqrt(2.0)) - 0.08, step, 8, 8, turn, 3, g);
    add_checker(pa, qa, 0.0, qvs::pi / 2 - 4 * step, step, 8, 8, none, 0, g);
    add_checker(pb, qb, 0.1, qvs::pi / 2 - 5 * step, step, 8, 8, turn, 2, g);
    add_checker(pa, qa, 1.0, -0.3, 4 * step, 4, 3, none, 1, g);
    add_checker(pb, qb, 0.98, -0.28, 4 * step, 4, 3, turn, 0, g);
    add_checker(pa, qa, 2.0, 0.1, 10 * step, 2, 2, none, 3, g);
    add_checker(pb, qb, -2.0, -0.5, 10 * step, 2, 2, turn, 1, g);
    // Small patches seen by both all round the fixture: at the middle of every face of the cube the
    // index is built on, its corners and the middles of its edges.
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z) {
                if (x == 0 && y == 0 && z == 0) continue;
                const Eigen::Vector3d d = Eigen::Vector3d(x, y, z).normalized();
                const double lon = std::atan2(d.y(), d.x()), lat = std::asin(d.z());
                add_checker(pa, qa, lon - 2 * step, lat - 2 * step, step, 4, 4, none, x + 1, g);
                add_checker(pb, qb, lon - 2.3 * step, lat - 1.8 * step, step, 4, 4, turn, y + 1, g);
            }
    // Quads anywhere, of any size up to a quarter turn; one twisted, one with a corner twice, one with a
    // point at the centre, one not a number, and the far side of the fixture.
    for (int k = 0; k < 60; ++k) {
        const Eigen::Vector3d d(uni(g), uni(g), uni(g));
        const double side = 0.5 * std::fabs(uni(g)) * std::fabs(uni(g));
        for (auto* side_of : {&pa, &pb}) {
            Eigen::Matrix3Xd& p = *side_of;
            const Eigen::Index first = p.cols();
            p.conservativeResize(3, first + 4);
            p.middleCols(first, 4) = square_on_sphere(d.normalized(), side, 1500.0);
            std::vector<checker_quad>& q = side_of == &pa ? qa : qb;
            const auto f = static_cast<std::int32_t>(first);
            q.push_back(k % 5 == 0 ? checker_quad{f, f + 2, f + 1, f + 3} : checker_quad{f, f + 1, f + 2, f + 3});
        }
    }
    qa.push_back({qa[5][0], qa[5][0], qa[5][2], qa[5][3]});
    qb.push_back({qb[7][0], qb[7][1], qb[7][1], qb[7][3]});
    for (auto* side_of : {&pa, &pb}) {
        Eigen::Matrix3Xd& p = *side_of;
        const auto f = static_cast<std::int32_t>(p.cols());
        p.conservativeResize(3, f + 2);
        p.col(f).setZero();
        p.col(f + 1).setConstant(std::numeric_limits<double>::quiet_NaN());
        std::vector<checker_quad>& q = side_of == &pa ? qa : qb;
        q.push_back({q[3][0], q[3][1], f, q[3][3]});
        q.push_back({q[4][0], f + 1, q[4][2], q[4][3]});
    }
    const Eigen::Matrix3Xd far_b = -pb;

    for (const Eigen::Matrix3Xd* b_points : {static_cast<const Eigen::Matrix3Xd*>(&pb), &far_b}) {
        const auto scan = match_camera_pair_scan(qa, qb, pa, *b_points);
        const auto indexed = match_camera_pair(qa, qb, pa, *b_points);
        ASSERT_EQ(indexed.size(), scan.size());
        for (std::size_t k = 0; k < scan.size(); ++k) {
            EXPECT_EQ(indexed[k].quad_a, scan[k].quad_a) << k;
            EXPECT_EQ(indexed[k].quad_b, scan[k].quad_b) << k;
        }
        if (b_points == &pb) {
            EXPECT_GT(scan.size(), 500u);
        }
    }
    // The other way round.
    const auto scan = match_camera_pair_scan(qb, qa, pb, pa);
    const auto indexed = match_camera_pair(qb, qa, pb, pa);
    ASSERT_EQ(indexed.size(), scan.size());
    for (std::size_t k = 0; k < scan.size(); ++k) EXPECT_EQ(indexed[k].quad_b, scan[k].quad_b) << k;
    EXPECT_TRUE(match_camera_pair({}, qb, pa, pb).empty());
    EXPECT_TRUE(match_camera_pair(qa, {}, pa, pb).empty());
}

TEST(PairMatching, MatchSetsMediansAndNearestPoints) {
    std::vector<quad_match> m{{{0, 1, 2, 3}, {4, 5, 6, 7}}, {{1, 2, 8, 9}, {5, 6, 10, 11}}};
    const match_set s = quad_match_set(m);
    ASSERT_EQ(s.index_a.size(), 6u);  // (1, 5) and (2, 6) once
    std::set<std::pair<std::int64_t, std::int64_t>> pairs;
    for (std::size_t k = 0; k < s.index_a.size(); ++k) pairs.insert({s.index_a[k], s.index_b[k]});
    EXPECT_EQ(pairs.size(), 6u);
    EXPECT_TRUE(pairs.count({9, 11}));

    running_median rm;
    for (double x : {5.0, 1.0, 9.0, 3.0}) rm.insert(x);
    EXPECT_DOUBLE_EQ(rm.median(), 4.0);
    rm.insert(7.0);
    EXPECT_DOUBLE_EQ(rm.median(), 5.0);
    std::mt19937 g(3);
    running_median big;
    std::vector<double> all;
    for (int k = 0; k < 1001; ++k) {
        all.push_back(std::uniform_real_distribution<double>(0, 100)(g));
        big.insert(all.back());
    }
    std::nth_element(all.begin(), all.begin() + 500, all.end());
    EXPECT_DOUBLE_EQ(big.median(), all[500]);

    // Squared edges 1, 1, 4, 4 (even count): sqrt of the mean of 1 and 4.
    Eigen::Matrix3Xd p(3, 4);
    p << 0, 1, 1, 1, 0, 0, 2, 0, 0, 0, 0, 0;
    p.col(3) = Eigen::Vector3d(1, 2, 0);
    p.col(2) = Eigen::Vector3d(0, 2, 0);
    quad_classes cls;
    cls.dark.push_back({0, 1, 3, 2});
    double med = 0;
    ASSERT_TRUE(median_edge_length({cls}, {p}, med));
    EXPECT_DOUBLE_EQ(med, std::sqrt(2.5));
    EXPECT_FALSE(median_edge_length({quad_classes{}}, {p}, med));

    Eigen::Matrix3Xd a(3, 3), b(3, 3);
    a << 0, 10, 20, 0, 0, 0, 0, 0, 0;
    b << 10.5, 0.2, 23, 0, 0, 0, 0, 0, 0;  // 0.5, 0.2 and exactly 3 from their nearest
    const match_set nm = nearest_matches(a, b, 3.0);
    ASSERT_EQ(nm.index_a.size(), 2u);
    EXPECT_EQ(nm.index_b[0], 1);  // closest first
    EXPECT_EQ(nm.index_a[0], 0);
    EXPECT_EQ(nm.index_b[1], 0);
    EXPECT_EQ(nm.index_a[1], 1);
    EXPECT_TRUE(nearest_matches(Eigen::Matrix3Xd(3, 0), b, 3.0).index_a.empty());

    // Against the plain table of all distances: the same pairs (the order of equal distances aside).
    std::uniform_real_distribution<double> coord(-50, 50);
    Eigen::Matrix3Xd ra(3, 400), rb(3, 300);
    for (Eigen::Index k = 0; k < ra.cols(); ++k) ra.col(k) << coord(g), coord(g), coord(g);
    for (Eigen::Index k = 0; k < rb.cols(); ++k) rb.col(k) << coord(g), coord(g), coord(g);
    std::set<std::pair<std::int64_t, std::int64_t>> expected, found;
    for (Eigen::Index i = 0; i < rb.cols(); ++i) {
        Eigen::Index best = 0;
        for (Eigen::Index j = 1; j < ra.cols(); ++j)
            if ((ra.col(j) - rb.col(i)).squaredNorm() < (ra.col(best) - rb.col(i)).squaredNorm()) best = j;
        if ((ra.col(best) - rb.col(i)).squaredNorm() < 36.0) expected.insert({best, i});
    }
    const match_set rm_set = nearest_matches(ra, rb, 6.0);
    for (std::size_t k = 0; k < rm_set.index_a.size(); ++k) found.insert({rm_set.index_a[k], rm_set.index_b[k]});
    EXPECT_EQ(found, expected);
    EXPECT_GT(expected.size(), 20u);
}

TEST(PoseSearch, WorkerCountsAndTrialShares) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(pose_worker_count(0), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OS reported 0 for number of concurrent tasks!\n");
    const struct {
        unsigned processors;
        std::vector<std::uint32_t> shares;
    } cases[] = {{1, {10000}},
                 {2, {10000}},
                 {4, {3333, 3333, 3334}},
                 {8, {1428, 1428, 1428, 1428, 1428, 1428, 1432}},
                 {16, std::vector<std::uint32_t>(8, 1250)}};
    for (const auto& c : cases) EXPECT_EQ(pose_trial_shares(pose_worker_count(c.processors)), c.shares) << c.processors;
    Eigen::Matrix3Xd a(3, 3), b(3, 3);
    a << 0, 0, 0, 0, 0, 0, 0, 0, 0;
    b << 1, 2, 0.5, 0, 0, 0, 0, 0, 0;
    EXPECT_EQ(count_inliers(a, b, 2, 1.0), 1);  // exactly 1 is not below 1
    EXPECT_DOUBLE_EQ(mean_residual(a, b, 2, 2.0), (1 + 4 + 0.25) / 2.0);
    EXPECT_DOUBLE_EQ(mean_residual(Eigen::Matrix3Xd(3, 0), Eigen::Matrix3Xd(3, 0), 2, 2.0), 0.0);
}

namespace {

// Cameras that saw the fixture points turned by known rotations: camera c holds truth_c^T x, so
// rotating its points by truth_c brings every matched pair together.
struct synthetic_search {
    std::uint64_t n = 3;
    std::vector<Eigen::Matrix3d> truth;
    std::vector<Eigen::Matrix3Xd> points;
    overlap_graph graph;
    std::vector<camera_pair> pairs;
    keyed_default_map<camera_pair, match_set> matches;
    keyed_default_map<camera_pair, std::vector<quad_match>> quads;
    keyed_default_map<camera_pair, pair_point_set> sets;
    double edge = 0;

    // `noise`: a spread (world units) added to every camera's points, so that no two trials agree exactly.
    synthetic_search(std::uint64_t cameras, bool link_zero, double noise = 0.0) : n(cameras) {
        std::mt19937 g(5);
        std::uniform_real_distribution<double> uni(-1, 1);
        truth.push_back(Eigen::Matrix3d::Identity());
        for (std::uint64_t c = 1; c < n; ++c)
            truth.push_back(
                Eigen::AngleAxisd(0.008 * c, Eigen::Vector3d(uni(g), uni(g), uni(g)).normalized()).toRotationMatrix());
        // Every camera sees 30 squares along a band; neighbouring cameras share 10 of them.
        const double side = 0.03, r = 1500;
        edge = 2 * side * r;
        points.assign(n, Eigen::Matrix3Xd(3, 0));
        std::vector<std::vector<Eigen::Matrix3Xd>> squares(n);
        for (std::uint64_t c = 0; c < n; ++c)
            for (int s = 0; s < 30; ++s) {
                const double az = (20.0 * c + s) * 0.1;
                const Eigen::Vector3d d(std::cos(az), std::sin(az), 0.4 * std::sin(3.0 * az));
                squares[c].push_back(square_on_sphere(d.normalized(), side, r));
            }
        for (std::uint64_t c = 0; c < n; ++c) {
            points[c].resize(3, 120);
            for (int s = 0; s < 30; ++s) points[c].middleCols(4 * s, 4) = truth[c].transpose() * squares[c][s];
        }
        std::normal_distribution<double> spread(0.0, noise);
        if (noise > 0.0)
            for (Eigen::Matrix3Xd& p : points) p = p.unaryExpr([&](double x) { return x + spread(g); }).eval();
        for (std::uint64_t a = 0; a + 1 < n; ++a) {
            const std::uint64_t b = a + 1;
            if (a == 0 && !link_zero) continue;
            pairs.push_back({a, b});
            std::vector<quad_match> list;
            for (int s = 0; s < 10; ++s) {
                const std::int32_t ia = 4 * (20 + s), ib = 4 * s;  // square 20 + s of a is square s of b
                list.push_back({{ia, ia + 1, ia + 2, ia + 3}, {ib, ib + 1, ib + 2, ib + 3}});
            }
            quads.insert_or_assign({a, b}, std::move(list));
            match_set ms = quad_match_set(*quads.find({a, b}));
            pair_point_set ps{Eigen::Matrix3Xd(3, ms.index_a.size()), Eigen::Matrix3Xd(3, ms.index_a.size())};
            for (std::size_t k = 0; k < ms.index_a.size(); ++k) {
                ps.first.col(k) = points[a].col(ms.index_a[k]);
                ps.second.col(k) = points[b].col(ms.index_b[k]);
            }
            matches.insert_or_assign({a, b}, std::move(ms));
            sets.insert_or_assign({a, b}, std::move(ps));
            graph[a].insert(b);
            graph[b].insert(a);
        }
    }
    pose_search_task task() const { return {n, graph, pairs, matches, points, edge, quads, sets}; }
};

}  // namespace

TEST(PoseSearch, RecoversKnownRotationsWithAnyWorkerCount) {
    const synthetic_search s(4, true);
    const pose_search_task task = s.task();
    for (unsigned processors : {1u, 3u, 16u}) {
        std::vector<qvs::rigid_transform> rig_from_camera;
        ASSERT_EQ(pose_search(task, processors, rig_from_camera), result_code::ok) << processors;
        ASSERT_EQ(rig_from_camera.size(), 4u);
        for (std::uint64_t c = 0; c < 4; ++c) {
            EXPECT_TRUE(rig_from_camera[c].rotation.isApprox(s.truth[c], 1e-9))
                << c << " with " << processors << " processors";
            EXPECT_EQ(rig_from_camera[c].translation, Eigen::Vector3d::Zero()) << c;
        }
    }
    // One trial on its own already places every camera exactly and scores every matched point.
    std::mt19937 g(1);
    std::vector<qvs::rigid_transform> r;
    double score = 0, error = 0;
    ASSERT_EQ(pose_trial(r, score, error, task, g), result_code::ok);
    EXPECT_EQ(score, 3 * 40.0);
    EXPECT_GT(error, 0.0);
}

// With noisy points every trial finds slightly other rotations, so which trial wins shows in the bits: the
// same task must give the same bits on every call and with any worker count, or a calibration would change
// with the machine it runs on and from one call to the next.
TEST(PoseSearch, SameRotationsOnEveryCallWithAnyWorkerCount) {
    const synthetic_search s(4, true, 0.1);
    const pose_search_task task = s.task();
    std::vector<qvs::rigid_transform> first;
    ASSERT_EQ(pose_search(task, 1, first), result_code::ok);
    ASSERT_EQ(first.size(), 4u);
    for (std::uint64_t c = 1; c < 4; ++c)
        EXPECT_LT(Eigen::AngleAxisd(first[c].rotation * s.truth[c].transpose()).angle(), 5e-3) << c;
    for (unsigned processors : {1u, 2u, 3u, 9u, 16u}) {
        std::vector<qvs::rigid_transform> again;
        ASSERT_EQ(pose_search(task, processors, again), result_code::ok) << processors;
        ASSERT_EQ(again.size(), 4u);
        for (std::uint64_t c = 0; c < 4; ++c)
            EXPECT_EQ(again[c].rotation, first[c].rotation) << c << " with " << processors << " processors";
    }
}

TEST(PoseSearch, FailuresAreReportedNotGuessed) {
    // Camera 0 without any link: every worker fails in its first trial; reported once.
    const synthetic_search unlinked(3, false);
    std::vector<qvs::rigid_transform> rotations;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pose_search(unlinked.task(), 4, rotations), result_code::no_features);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error detected!\n");
    EXPECT_TRUE(rotations.empty());

    // Links whose matches all share one quad: no trial is kept, and the search says so.
    synthetic_search shared(2, true);
    auto& list = *shared.quads.find({0, 1});
    for (auto& m : list) m.quad_a = list[0].quad_a;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pose_search(shared.task(), 2, rotations), result_code::failure);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Pose search failed"), std::string::npos);
    EXPECT_TRUE(rotations.empty());

    // A worker that throws (here: a rig too large to hold) ends in the same report, not in the host's end.
    synthetic_search huge(2, true);
    huge.n = std::uint64_t{1} << 60;
    testing::internal::CaptureStdout();
    EXPECT_NE(pose_search(huge.task(), 3, rotations), result_code::ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error detected!\n");
}
