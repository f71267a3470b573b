/*
 * Groups checker features into quadrilaterals of four neighbouring corners and sorts uniform ones
 * into dark and bright. group_quads walks from each feature along both signs of its two edge
 * directions with nearest_along. It closes a quad when both paths meet at the same fourth feature,
 * checks step lengths and diagonals, and stores each quad once in one winding with its smallest
 * index first. quad_intensity_stats measures each quad's blurred pixels, and classify_quads sets a
 * dark-bright threshold from the quads sharing a corner. draw_quads outlines the quads and labels
 * each with its list index.
 */
#include "checker_quads.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qvs {
namespace calib {

namespace {

// Two steps along the same direction may differ by at most 30% of their sum: costs 10 and 16 pass
// (6 within 7.8), while 10 and 20 fail (10 over 9).
constexpr double step_mismatch_limit = 0.3;
// Compared with the squared cosine, so no square root or sign is needed.
constexpr double diagonal_cos_sq_limit = 0.5625;  // |cos| 0.75 between the diagonals
// A quad with a larger standard deviation is not uniform: it is never classified and never serves
// as a neighbour.
constexpr double uniform_stddev_limit = 32.0;
// The two-sided 95% normal multiplier, used for the spread bands in classify_quads.
constexpr double separation_sigmas = 1.96;

struct quad_hash {
    // Mixes the four indices in order, so the same quad read from another start hashes
    // differently; smallest_first makes the order canonical first.
    std::size_t operator()(const checker_quad& q) const {
        std::size_t h = 0;
        for (std::int32_t v : q) h = h * 1000003u ^ static_cast<std::uint32_t>(v);
        return h;
    }
};

Eigen::Vector2d position(const checker_feature& f) { return {f.x, f.y}; }

// Sum of (x_(t+1) - x_t)(y_(t+1) + y_t) over the closed polygon.
double winding_sum(const std::array<Eigen::Vector2d, 4>& p) {
    // Equals minus twice the signed shoelace area: the square (0,0), (1,0), (1,1), (0,1) gives
    // terms 0, 0, -2, 0, so -2, and the reversed order gives +2.
    double s = 0.0;
    for (int t = 0; t < 4; ++t) {
        const Eigen::Vector2d& a = p[t];
        const Eigen::Vector2d& b = p[(t + 1) % 4];
        s += (b.x() - a.x()) * (b.y() + a.y());
    }
    return s;
}

checker_quad smallest_first(checker_quad q) {
    // Rotation keeps the cyclic order, and with every quad wound the same way, one cycle reached
    // from any corner becomes the same array.
    std::rotate(q.begin(), std::min_element(q.begin(), q.end()), q.end());
    return q;
}

}  // namespace

nearest_along_result nearest_along(const Eigen::Vector2d& p, const Eigen::Vector2d& u,
                                   const std::vector<checker_feature>& features, const std::set<std::int32_t>& excluded) {
    // Index -1 with the largest cost means nothing lies ahead.
    nearest_along_result best{-1, std::numeric_limits<double>::max()};
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto idx = static_cast<std::int32_t>(i);
        const Eigen::Vector2d d(features[i].x - p.x(), features[i].y - p.y());
        const double l = d.dot(u);
        // Points behind p are skipped, but l 0 lets p itself through, which is why callers exclude
        // it.
        if (l < 0) continue;
        if (excluded.count(idx) != 0) continue;
        // A sideways offset counts five times the forward distance.
        const double cost = 5.0 * (d - l * u).norm() + l;
        if (cost < best.cost) best = {idx, cost};
    }
    return best;
}

std::vector<checker_quad> group_quads(const std::vector<checker_feature>& features) {
    std::unordered_set<checker_quad, quad_hash> found;
    std::vector<checker_quad> order;  // first-found order, so the list does not depend on the hash
    for (std::size_t ii = 0; ii < features.size(); ++ii) {
        const auto i = static_cast<std::int32_t>(ii);
        const checker_feature& fi = features[ii];
        const Eigen::Vector2d pi_(fi.x, fi.y), d0(fi.dir0_x, fi.dir0_y), d1(fi.dir1_x, fi.dir1_y);
        // The four sign pairs of the two edge directions cover the four quadrants around feature
        // i: c 1 flips d0, c 2 flips d1 and c 3 flips both.
        for (int c = 0; c < 4; ++c) {
            const Eigen::Vector2d a = (c % 2 == 1) ? Eigen::Vector2d(-d0) : d0;
            const Eigen::Vector2d b = (c >= 2) ? Eigen::Vector2d(-d1) : d1;
            // Each search excludes the corners found so far, so the four corners of a quad are
            // distinct.
            std::set<std::int32_t> excluded{i};
            const nearest_along_result j = nearest_along(pi_, a, features, excluded);
            if (j.index < 0) continue;
            excluded.insert(j.index);
            const nearest_along_result k = nearest_along(pi_, b, features, excluded);
            if (k.index < 0) continue;
            excluded.insert(k.index);
            const Eigen::Vector2d pj = position(features[j.index]), pk = position(features[k.index]);
            // The fourth corner must be reached both from k along a and from j along b, and both
            // searches use i's directions, not those of k or j.
            const nearest_along_result n = nearest_along(pk, a, features, excluded);
            if (n.index < 0) continue;
            const nearest_along_result n2 = nearest_along(pj, b, features, excluded);
            if (n2.index != n.index) continue;
            // The steps i to j and k to n run along a, and i to k and j to n along b; opposite
            // sides must have similar cost.
            if (std::fabs(j.cost - n.cost) > step_mismatch_limit * (j.cost + n.cost)) continue;
            if (std::fabs(k.cost - n2.cost) > step_mismatch_limit * (k.cost + n2.cost)) continue;
            const Eigen::Vector2d pn = position(features[n.index]);
            // The diagonals i to n and k to j must meet at more than about 41 degrees; a |cos|
            // over 0.75 means a skewed or degenerate quad.
            const double dot = (pj - pk).dot(pi_ - pn);
            if (dot * dot > diagonal_cos_sq_limit * (pi_ - pn).squaredNorm() * (pj - pk).squaredNorm()) continue;
            // i, k, n, j is a cyclic order of the quad, and the winding sign picks the direction
            // so every stored quad runs the same way.
            const double s = winding_sum({pi_, pk, pn, pj});
            checker_quad q = s < 0 ? checker_quad{i, k.index, n.index, j.index}
                                   : checker_quad{i, j.index, n.index, k.index};
            q = smallest_first(q);
            // A quad reached from several of its corners is kept once, at its first discovery.
            if (found.insert(q).second) order.push_back(q);
        }
    }
    return order;
}

cv::Rect quad_bounds(const checker_quad& quad, const std::vector<checker_feature>& f) {
    double minx = f[quad[0]].x, maxx = minx, miny = f[quad[0]].y, maxy = miny;
    for (int t = 1; t < 4; ++t) {
        minx = std::min(minx, f[quad[t]].x);
        maxx = std::max(maxx, f[quad[t]].x);
        miny = std::min(miny, f[quad[t]].y);
        maxy = std::max(maxy, f[quad[t]].y);
    }
    // Truncation plus 1 gives an exclusive end: x from 10.7 to 20.2 yields x 10 and width 11.
    const int x0 = static_cast<int>(std::trunc(minx)), y0 = static_cast<int>(std::trunc(miny));
    const int x1 = static_cast<int>(std::trunc(maxx)) + 1, y1 = static_cast<int>(std::trunc(maxy)) + 1;
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<quad_stats> quad_intensity_stats(const cv::Mat& picture, const std::vector<checker_quad>& quads,
                                             const std::vector<checker_feature>& features) {
    cv::Mat blurred, g;
    // Statistics come from a 5-by-5 Gaussian blur of the picture with sigma 1, in double
    // precision.
    cv::GaussianBlur(picture, blurred, cv::Size(5, 5), 1.0, 1.0);
    blurred.convertTo(g, CV_64F);
    const cv::Rect whole(0, 0, g.cols, g.rows);
    // Barycentric test by Cramer's rule: p is inside triangle o, o+e1, o+e2 when both coordinates
    // are non-negative and sum to at most 1, so pixels on the edges count.
    auto inside = [](const Eigen::Vector2d& p, const Eigen::Vector2d& o, const Eigen::Vector2d& e1,
                     const Eigen::Vector2d& e2) {
        const double det = e1.x() * e2.y() - e1.y() * e2.x();
        const Eigen::Vector2d r = p - o;
        const double u = (r.x() * e2.y() - r.y() * e2.x()) / det, v = (e1.x() * r.y() - e1.y() * r.x()) / det;
        return u >= 0 && v >= 0 && u + v <= 1;
    };
    std::vector<quad_stats> out;
    out.reserve(quads.size());
    for (const checker_quad& q : quads) {
        const Eigen::Vector2d p0 = position(features[q[0]]), p1 = position(features[q[1]]),
                              p2 = position(features[q[2]]), p3 = position(features[q[3]]);
        const cv::Rect r = quad_bounds(q, features) & whole;
        double count = 0, sum = 0, sum_sq = 0;
        for (int row = r.y; row < r.y + r.height; ++row) {
            const double* gr = g.ptr<double>(row);
            for (int col = r.x; col < r.x + r.width; ++col) {
                const Eigen::Vector2d p(col, row);
                // The quad is split along the diagonal p0 to p2, which needs the corners in cyclic
                // order as group_quads stores them; pixel centres sit at integer coordinates.
                if (!inside(p, p0, p1 - p0, p2 - p0) && !inside(p, p0, p2 - p0, p3 - p0)) continue;
                count += 1;
                sum += gr[col];
                sum_sq += gr[col] * gr[col];
            }
        }
        // An empty quad keeps NaN statistics and so joins no class and counts as nobody's neighbour.
        const double mean = sum / count;
        // Rounding can take the variance of a uniform square just below zero.
        out.push_back({mean, std::sqrt(std::max(sum_sq / count - mean * mean, 0.0))});
    }
    return out;
}

// A linear scan that lists every quad sharing any feature, the quad itself included if present.
std::vector<std::size_t> neighbour_quads(const checker_quad& quad, const std::vector<checker_quad>& quads) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < quads.size(); ++i) {
        bool shares = false;
        for (std::int32_t a : quad)
            for (std::int32_t b : quads[i]) shares = shares || a == b;
        if (shares) out.push_back(i);
    }
    return out;
}

quad_classes classify_quads(const std::vector<checker_quad>& quads, const std::vector<quad_stats>& stats) {
    // Quads by feature, so the neighbours of a quad are found without scanning every quad.
    std::unordered_map<std::int32_t, std::vector<std::size_t>> by_feature;
    for (std::size_t i = 0; i < quads.size(); ++i)
        for (std::int32_t f : quads[i]) by_feature[f].push_back(i);
    quad_classes out;
    std::vector<std::size_t> neighbours;
    for (std::size_t qi = 0; qi < quads.size(); ++qi) {
        const quad_stats& s = stats[qi];
        if (s.stddev > uniform_stddev_limit) continue;
        neighbours.clear();
        // The neighbours include qi itself, and a quad sharing two corners appears twice, hence
        // the deduplication below.
        for (std::int32_t f : quads[qi]) {
            const auto& list = by_feature[f];
            neighbours.insert(neighbours.end(), list.begin(), list.end());
        }
        std::sort(neighbours.begin(), neighbours.end());
        neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
        int count = 0;
        double largest_sd = -1.0, largest_mean = 0.0, smallest_mean = 256.0;
        for (std::size_t n : neighbours) {
            // A neighbour needs a deviation strictly below the limit, and NaN fails the test.
            if (!(stats[n].stddev < uniform_stddev_limit)) continue;
            ++count;
            largest_sd = std::max(largest_sd, stats[n].stddev);
            largest_mean = std::max(largest_mean, stats[n].mean);
            smallest_mean = std::min(smallest_mean, stats[n].mean);
        }
        // The threshold stays 128 unless at least two uniform neighbours' means spread by more
        // than 1.96 of the largest neighbour deviation; then it is the midpoint. Means 40 and 200
        // with deviation 10 give 200 > 59.6, so h is 120.
        double h = 128.0;
        if (count >= 2 && largest_mean > smallest_mean + separation_sigmas * largest_sd)
            h = (smallest_mean + largest_mean) / 2.0;
        // A quad whose band of mean plus or minus 1.96 deviations contains h is ambiguous and left
        // out; with h 120, mean 50 and deviation 5, the band 40.2 to 59.8 misses it and the quad
        // is dark.
        if (h >= s.mean - separation_sigmas * s.stddev && h <= s.mean + separation_sigmas * s.stddev) continue;
        if (h > s.mean)
            out.dark.push_back(quads[qi]);
        else if (h < s.mean)
            out.bright.push_back(quads[qi]);
    }
    return out;
}

void draw_quads(const cv::Mat& picture, cv::Mat& output, const std::vector<checker_feature>& f,
                const std::vector<checker_quad>& quads) {
    // The output starts as a copy of the picture, and each label is the quad's index in quads, the
    // same position it has in quad_intensity_stats' result.
    picture.copyTo(output);
    for (std::size_t t = 0; t < quads.size(); ++t) {
        const checker_quad& q = quads[t];
        cv::Point p[4];
        double mx = 0, my = 0;
        for (int c = 0; c < 4; ++c) {
            p[c] = cv::Point(cvRound(f[q[c]].x), cvRound(f[q[c]].y));
            mx += f[q[c]].x / 4.0;
            my += f[q[c]].y / 4.0;
        }
        for (int c = 0; c < 4; ++c) cv::line(output, p[c], p[(c + 1) % 4], cv::Scalar(0, 0, 255), 1, 8);
        cv::putText(output, std::to_string(t), cv::Point(cvRound(mx), cvRound(my)), 0, 1.0, cv::Scalar(255, 23, 0),
                    2, 6);
    }
}

}  // namespace calib
}  // namespace qvs
