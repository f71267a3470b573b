/*
 * Groups checker features into four-corner quads and sorts them into dark and bright ones.
 * group_quads walks from each feature along its two edge directions with feature_grid's search,
 * which applies the same cost and tie rule as the scanning nearest_along because both go through
 * offer. It keeps a quad only when the fourth corner is reached from both neighbours, and stores
 * each one in a single winding with its smallest index first so that repeats collapse.
 * quad_intensity_stats measures blurred grey levels inside each quad. classify_quads then reads
 * those stats, indexed like the quads, and compares each quad against a threshold taken from the
 * quads that share its corners.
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

// A fourth corner's step must match the first step within 30% of their sum: costs 10 and 14 differ
// by 4, under 7.2, and pass; costs 10 and 20 differ by 10, over 9, and fail.
constexpr double step_mismatch_limit = 0.3;
// The check is made on squared values, so no square root is taken; diagonals within about 41
// degrees of parallel are rejected.
constexpr double diagonal_cos_sq_limit = 0.5625;  // |cos| 0.75 between the diagonals
// A quad whose blurred grey levels spread wider than this is not classified itself and does not
// help set a neighbour's threshold.
constexpr double uniform_stddev_limit = 32.0;
// Used both to decide whether neighbour means are far enough apart to give a threshold and to
// decide whether a quad's own mean is far enough from that threshold.
constexpr double separation_sigmas = 1.96;

// Combines the indices in their stored order, so equal corners hash alike only because group_quads
// normalises winding and start first.
struct quad_hash {
    std::size_t operator()(const checker_quad& q) const {
        std::size_t h = 0;
        for (std::int32_t v : q) h = h * 1000003u ^ static_cast<std::uint32_t>(v);
        return h;
    }
};

Eigen::Vector2d position(const checker_feature& f) { return {f.x, f.y}; }

// Sum of (x_(t+1) - x_t)(y_(t+1) + y_t) over the closed polygon.
double winding_sum(const std::array<Eigen::Vector2d, 4>& p) {
    // Only the sign is used: group_quads reads it to store every quad with the same turning
    // direction.
    double s = 0.0;
    for (int t = 0; t < 4; ++t) {
        const Eigen::Vector2d& a = p[t];
        const Eigen::Vector2d& b = p[(t + 1) % 4];
        s += (b.x() - a.x()) * (b.y() + a.y());
    }
    return s;
}

// Rotation keeps the cyclic order and so the winding: {7, 2, 9, 4} becomes {2, 9, 4, 7}.
checker_quad smallest_first(checker_quad q) {
    std::rotate(q.begin(), std::min_element(q.begin(), q.end()), q.end());
    return q;
}

}  // namespace

namespace {

// Offers feature i to the search from p along u: skipped behind p; a sideways offset counts five times
// the forward distance; the lower index wins a tie.
template <typename Excluded>
void offer(nearest_along_result& best, std::int32_t i, const checker_feature& f, const Eigen::Vector2d& p,
           const Eigen::Vector2d& u, const Excluded& excluded) {
    const Eigen::Vector2d d(f.x - p.x(), f.y - p.y());
    const double l = d.dot(u);
    // A feature with l exactly 0, straight to the side, is still offered, so the start feature
    // itself would win at cost 0 unless excluded.
    if (l < 0) return;
    if (excluded(i)) return;
    // For a unit u, d - l u is the offset across the line: d (3, 1) and u (1, 0) give l 3, offset
    // 1 and cost 8.
    const double cost = 5.0 * (d - l * u).norm() + l;
    if (cost < best.cost || (cost == best.cost && i < best.index)) best = {i, cost};
}

// The features binned in square cells, for the same search as nearest_along without a scan of all of
// them: a cost is never below the distance (5 |lateral| + forward >= |d|), so rings of cells farther
// than the best cost so far cannot hold a better or an equal candidate.
class feature_grid {
public:
    // Keeps a reference, so the feature vector must outlive the grid and stay unchanged while it
    // is searched.
    explicit feature_grid(const std::vector<checker_feature>& f) : features_(f) {
        if (f.empty()) return;
        min_x_ = max_x_ = f[0].x;
        min_y_ = max_y_ = f[0].y;
        for (const checker_feature& c : f) {
            min_x_ = std::min(min_x_, c.x);
            max_x_ = std::max(max_x_, c.x);
            min_y_ = std::min(min_y_, c.y);
            max_y_ = std::max(max_y_, c.y);
        }
        // Flooring the area at 1 keeps the cell positive for collinear or coincident features; 100
        // features over 1000 x 1000 give cells of 200 and a 6 x 6 grid.
        const double area = std::max((max_x_ - min_x_) * (max_y_ - min_y_), 1.0);
        cell_ = std::max(std::sqrt(area / static_cast<double>(f.size())) * 2.0, 1.0);
        // The +1 gives the maximum coordinate, at exactly (max - min) / cell, a column of its own.
        cols_ = static_cast<int>((max_x_ - min_x_) / cell_) + 1;
        rows_ = static_cast<int>((max_y_ - min_y_) / cell_) + 1;
        cells_.assign(static_cast<std::size_t>(cols_) * rows_, {});
        for (std::size_t i = 0; i < f.size(); ++i)
            cells_[cell_of(f[i].x, f[i].y)].push_back(static_cast<std::int32_t>(i));
    }

    template <typename Excluded>
    nearest_along_result nearest_along(const Eigen::Vector2d& p, const Eigen::Vector2d& u,
                                       const Excluded& excluded) const {
        nearest_along_result best{-1, std::numeric_limits<double>::max()};
        // With no features cols_ and rows_ stay 0, and this return keeps column and row from
        // indexing an empty grid.
        if (features_.empty()) return best;
        const int cx = column(p.x()), cy = row(p.y());
        // Ring reach touches the farthest grid edge from p's cell, so a search that never finds a
        // stopping bound still visits every cell.
        const int reach = std::max({cx, cols_ - 1 - cx, cy, rows_ - 1 - cy});
        for (int r = 0; r <= reach; ++r) {
            for (int y = cy - r; y <= cy + r; ++y) {
                if (y < 0 || y >= rows_) continue;
                const bool edge_row = y == cy - r || y == cy + r;
                // Edge rows of ring r visit every cell, while inner rows visit only columns cx - r
                // and cx + r by stepping 2r.
                for (int x = cx - r; x <= cx + r; x += edge_row ? 1 : 2 * r) {
                    if (x >= 0 && x < cols_)
                        for (std::int32_t i : cells_[static_cast<std::size_t>(y) * cols_ + x])
                            offer(best, i, features_[i], p, u, excluded);
                    // At r 0 the step is 0, so the single centre cell must end the loop here.
                    if (r == 0) break;
                }
            }
            // Every cell of ring r + 1 lies at least r cells from p's cell.
            if (best.index >= 0 && r * cell_ > best.cost) break;
        }
        return best;
    }

private:
    // Points outside the features' box clamp to border cells, so a search may start anywhere.
    int column(double x) const {
        return std::min(std::max(static_cast<int>(std::floor((x - min_x_) / cell_)), 0), cols_ - 1);
    }
    int row(double y) const {
        return std::min(std::max(static_cast<int>(std::floor((y - min_y_) / cell_)), 0), rows_ - 1);
    }
    std::size_t cell_of(double x, double y) const { return static_cast<std::size_t>(row(y)) * cols_ + column(x); }

    const std::vector<checker_feature>& features_;
    double min_x_ = 0, max_x_ = 0, min_y_ = 0, max_y_ = 0, cell_ = 1;
    int cols_ = 0, rows_ = 0;
    std::vector<std::vector<std::int32_t>> cells_;
};

}  // namespace

// Scans every feature; excluded indices never win, and index -1 with the largest double as cost
// means nothing lies ahead.
nearest_along_result nearest_along(const Eigen::Vector2d& p, const Eigen::Vector2d& u,
                                   const std::vector<checker_feature>& features,
                                   const std::set<std::int32_t>& excluded) {
    nearest_along_result best{-1, std::numeric_limits<double>::max()};
    auto is_excluded = [&](std::int32_t i) { return excluded.count(i) != 0; };
    for (std::size_t i = 0; i < features.size(); ++i)
        offer(best, static_cast<std::int32_t>(i), features[i], p, u, is_excluded);
    return best;
}

// Builds a fresh grid on each call, which costs a pass over all features; group_quads builds one
// grid and reuses it for every search.
nearest_along_result nearest_along_fast(const Eigen::Vector2d& p, const Eigen::Vector2d& u,
                                        const std::vector<checker_feature>& features,
                                        const std::set<std::int32_t>& excluded) {
    const feature_grid grid(features);
    return grid.nearest_along(p, u, [&](std::int32_t i) { return excluded.count(i) != 0; });
}

std::vector<checker_quad> group_quads(const std::vector<checker_feature>& features) {
    std::unordered_set<checker_quad, quad_hash> found;
    std::vector<checker_quad> order;  // first-found order, so the list does not depend on the hash
    const feature_grid grid(features);
    for (std::size_t ii = 0; ii < features.size(); ++ii) {
        const auto i = static_cast<std::int32_t>(ii);
        const checker_feature& fi = features[ii];
        const Eigen::Vector2d pi_(fi.x, fi.y), d0(fi.dir0_x, fi.dir0_y), d1(fi.dir1_x, fi.dir1_y);
        // The four sign pairs of the two edge directions try each of the four squares meeting at
        // feature i.
        for (int c = 0; c < 4; ++c) {
            const Eigen::Vector2d a = (c % 2 == 1) ? Eigen::Vector2d(-d0) : d0;
            const Eigen::Vector2d b = (c >= 2) ? Eigen::Vector2d(-d1) : d1;
            // The lambda reads this array by reference, so each slot filled below also excludes i,
            // then j, then k from the later searches.
            std::int32_t excluded[3] = {i, -1, -1};
            auto is_excluded = [&](std::int32_t x) { return x == excluded[0] || x == excluded[1] || x == excluded[2]; };
            const nearest_along_result j = grid.nearest_along(pi_, a, is_excluded);
            if (j.index < 0) continue;
            excluded[1] = j.index;
            const nearest_along_result k = grid.nearest_along(pi_, b, is_excluded);
            if (k.index < 0) continue;
            excluded[2] = k.index;
            const Eigen::Vector2d pj = position(features[j.index]), pk = position(features[k.index]);
            // n is the corner reached from k along a and n2 the one reached from j along b; the
            // quad stands only when both are the same feature.
            const nearest_along_result n = grid.nearest_along(pk, a, is_excluded);
            if (n.index < 0) continue;
            const nearest_along_result n2 = grid.nearest_along(pj, b, is_excluded);
            if (n2.index != n.index) continue;
            if (std::fabs(j.cost - n.cost) > step_mismatch_limit * (j.cost + n.cost)) continue;
            if (std::fabs(k.cost - n2.cost) > step_mismatch_limit * (k.cost + n2.cost)) continue;
            const Eigen::Vector2d pn = position(features[n.index]);
            const double dot = (pj - pk).dot(pi_ - pn);
            // Compares the dot product of diagonals i-n and j-k with their lengths, rejecting
            // |cos| above 0.75.
            if (dot * dot > diagonal_cos_sq_limit * (pi_ - pn).squaredNorm() * (pj - pk).squaredNorm()) continue;
            // In cycle order the corners are i, k, n, j; a non-negative sum reverses them to i, j,
            // n, k.
            const double s = winding_sum({pi_, pk, pn, pj});
            checker_quad q =
                s < 0 ? checker_quad{i, k.index, n.index, j.index} : checker_quad{i, j.index, n.index, k.index};
            q = smallest_first(q);
            // A quad can be found from each of its corners, so the set drops repeats while order
            // keeps the first find.
            if (found.insert(q).second) order.push_back(q);
        }
    }
    return order;
}

// Pixel box around the corners: x from 3.7 to 10.2 gives x0 3, x1 11 and width 8; it may extend
// past the picture, which quad_intensity_stats clips.
cv::Rect quad_bounds(const checker_quad& quad, const std::vector<checker_feature>& f) {
    double minx = f[quad[0]].x, maxx = minx, miny = f[quad[0]].y, maxy = miny;
    for (int t = 1; t < 4; ++t) {
        minx = std::min(minx, f[quad[t]].x);
        maxx = std::max(maxx, f[quad[t]].x);
        miny = std::min(miny, f[quad[t]].y);
        maxy = std::max(maxy, f[quad[t]].y);
    }
    const int x0 = static_cast<int>(std::trunc(minx)), y0 = static_cast<int>(std::trunc(miny));
    const int x1 = static_cast<int>(std::trunc(maxx)) + 1, y1 = static_cast<int>(std::trunc(maxy)) + 1;
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<quad_stats> quad_intensity_stats(const cv::Mat& picture, const std::vector<checker_quad>& quads,
                                             const std::vector<checker_feature>& features) {
    // The blurred 8-bit grey levels are read as doubles where they are summed: a 64-bit copy of the
    // picture would hold the same values in eight times the memory. Deeper pictures still take the copy.
    cv::Mat g;
    // The 5 x 5 blur with sigma 1 evens out pixel noise before means and spreads are taken.
    cv::GaussianBlur(picture, g, cv::Size(5, 5), 1.0, 1.0);
    const bool bytes = g.depth() == CV_8U && g.channels() == 1;
    if (!bytes) g.convertTo(g, CV_64F);
    const cv::Rect whole(0, 0, g.cols, g.rows);
    // Barycentric test: p lies in triangle o, o + e1, o + e2 when both coordinates are
    // non-negative and sum to at most 1, with edges counting as inside.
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
        // Clipping to the picture keeps every row and column read inside g.
        const cv::Rect r = quad_bounds(q, features) & whole;
        double count = 0, sum = 0, sum_sq = 0;
        for (int row = r.y; row < r.y + r.height; ++row) {
            const unsigned char* gb = bytes ? g.ptr<unsigned char>(row) : nullptr;
            const double* gd = bytes ? nullptr : g.ptr<double>(row);
            for (int col = r.x; col < r.x + r.width; ++col) {
                const Eigen::Vector2d p(col, row);
                // The quad is split along diagonal p0-p2; a pixel in either triangle, including
                // one on the shared diagonal, is counted once.
                if (!inside(p, p0, p1 - p0, p2 - p0) && !inside(p, p0, p2 - p0, p3 - p0)) continue;
                const double v = bytes ? gb[col] : gd[col];
                count += 1;
                sum += v;
                sum_sq += v * v;
            }
        }
        // An empty quad keeps NaN statistics and so joins no class and counts as nobody's neighbour.
        const double mean = sum / count;
        // Rounding can take the variance of a uniform square just below zero.
        out.push_back({mean, std::sqrt(std::max(sum_sq / count - mean * mean, 0.0))});
    }
    return out;
}

// Scans every quad; a quad that is itself in the list turns up among its own neighbours.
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
        // A quad is skipped here only when its spread exceeds the limit.
        if (s.stddev > uniform_stddev_limit) continue;
        neighbours.clear();
        // The quad's own index is among these, since its own corners list it.
        for (std::int32_t f : quads[qi]) {
            const auto& list = by_feature[f];
            neighbours.insert(neighbours.end(), list.begin(), list.end());
        }
        std::sort(neighbours.begin(), neighbours.end());
        neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
        int count = 0;
        // The starting values 0 and 256 bracket 8-bit grey levels.
        double largest_sd = -1.0, largest_mean = 0.0, smallest_mean = 256.0;
        for (std::size_t n : neighbours) {
            if (!(stats[n].stddev < uniform_stddev_limit)) continue;
            ++count;
            largest_sd = std::max(largest_sd, stats[n].stddev);
            largest_mean = std::max(largest_mean, stats[n].mean);
            smallest_mean = std::min(smallest_mean, stats[n].mean);
        }
        // h stays at 128, mid-range for 8-bit grey, unless two or more uniform neighbours have
        // clearly separated means.
        double h = 128.0;
        // Neighbour means 40 and 200 with a largest spread of 10 give 200 > 59.6, so h is 120.
        if (count >= 2 && largest_mean > smallest_mean + separation_sigmas * largest_sd)
            h = (smallest_mean + largest_mean) / 2.0;
        // A quad with mean 40 and spread 10 has band 20.4 to 59.6; h 120 lies above it, so the
        // quad is dark.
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
    // Draws on a copy, so the input picture is left as it was; each label is the quad's position
    // in quads.
    picture.copyTo(output);
    for (std::size_t t = 0; t < quads.size(); ++t) {
        const checker_quad& q = quads[t];
        cv::Point p[4];
        double mx = 0, my = 0;
        for (int c = 0; c < 4; ++c) {
            p[c] = cv::Point(cvRound(f[q[c]].x), cvRound(f[q[c]].y));
            // Accumulates the centroid, where the quad's label is drawn.
            mx += f[q[c]].x / 4.0;
            my += f[q[c]].y / 4.0;
        }
        for (int c = 0; c < 4; ++c) cv::line(output, p[c], p[(c + 1) % 4], cv::Scalar(0, 0, 255), 1, 8);
        cv::putText(output, std::to_string(t), cv::Point(cvRound(mx), cvRound(my)), 0, 1.0, cv::Scalar(255, 23, 0), 2,
                    6);
    }
}

}  // namespace calib
}  // namespace qvs
