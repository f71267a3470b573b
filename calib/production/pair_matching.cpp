#include "pair_matching.h"

#include "camera_model.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qvs {
namespace calib {

namespace {

struct pair_hash {
    std::size_t operator()(const std::pair<std::int32_t, std::int32_t>& p) const {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(p.first)) * 2654435761u ^
               static_cast<std::uint32_t>(p.second);
    }
};

}  // namespace

namespace {

// What the cost reads of a quad of camera b (edge great circles and corners) and of camera a (corner
// directions), gathered once per quad rather than once per quad pair.
struct quad_b_geometry {
    Eigen::Vector3d normal[4];
    double length[4];
    Eigen::Vector3d corner[4];
};

struct quad_a_geometry {
    Eigen::Vector3d dir[4];
};

quad_b_geometry b_geometry(const checker_quad& qb, const Eigen::Matrix3Xd& pb) {
    quad_b_geometry g;
    for (int f = 0; f < 4; ++f) {
        const Eigen::Vector3d b0 = pb.col(qb[f]), b1 = pb.col(qb[(f + 1) % 4]);
        const Eigen::Vector3d n = b0.cross(b1);
        g.normal[f] = n.norm() == 0.0 ? Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN())
                                      : Eigen::Vector3d(n.normalized());
        g.length[f] = std::acos(b0.dot(b1) / (b0.norm() * b1.norm()));
        g.corner[f] = b0;
    }
    return g;
}

quad_a_geometry a_geometry(const checker_quad& qa, const Eigen::Matrix3Xd& pa) {
    quad_a_geometry g;
    for (int v = 0; v < 4; ++v) {
        const Eigen::Vector3d a = pa.col(qa[v]);
        const double n = a.norm();
        g.dir[v] = n > 0.0 ? Eigen::Vector3d(a / n) : Eigen::Vector3d::Zero();
    }
    return g;
}

// Below x pi / 2 for x < 0 and below x for x >= 0: a lower bound of asin that needs no arcsine.
double asin_floor(double x) { return x >= 0.0 ? x : x * (pi / 2); }

// Smallest worst corner offset over the four rotations, and its rotation; NaN when no rotation has
// one. A rotation whose worst offset reaches `limit` is given up early: it can never be kept.
double quad_cost(const quad_a_geometry& a, const quad_b_geometry& b, int& best_k, double limit) {
    double best = std::numeric_limits<double>::quiet_NaN();
    best_k = -1;
    for (int k = 0; k < 4; ++k) {
        double worst = 0.0;
        for (int v = 0; v < 4 && !std::isnan(worst); ++v) {
            const int e = (k + v + 3) % 4, f = (k + v) % 4;
            // Great circles do not tell a point from its antipode: a corner on the far side of the
            // fixture would otherwise match as well as the right one.
            if (!(a.dir[v].dot(b.corner[f]) > 0.0)) {
                worst = std::numeric_limits<double>::quiet_NaN();
                break;
            }
            const double xe = a.dir[v].dot(b.normal[e]), xf = a.dir[v].dot(b.normal[f]);
            if (asin_floor(xe) / b.length[e] + asin_floor(xf) / b.length[f] >= limit) {
                worst = std::numeric_limits<double>::infinity();
                break;
            }
            // Signed angular distances from the two great circles through the corner's edges.
            const double d = (pi / 2 - std::acos(xe)) / b.length[e] + (pi / 2 - std::acos(xf)) / b.length[f];
            worst = std::isnan(d) ? d : std::max(worst, d);
        }
        if (std::isnan(worst) || std::isinf(worst)) continue;
        if (best_k < 0 || worst < best) {
            best = worst;
            best_k = k;
        }
    }
    return best;
}

checker_quad rotated(const checker_quad& q, int k) { return {q[k], q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4]}; }

// Directions binned by a cube map: six faces, each split into 2^level x 2^level cells, a cell being the
// directions through a square of the face plane one unit from the centre.
struct cube_cell {
    int face = 0;
    long i = 0, j = 0;
};

long cells_per_side(int level) { return 1L << level; }

std::uint64_t cell_key(int level, const cube_cell& c) {
    const auto n = static_cast<std::uint64_t>(cells_per_side(level));
    return (static_cast<std::uint64_t>(c.face) * n + static_cast<std::uint64_t>(c.i)) * n +
           static_cast<std::uint64_t>(c.j);
}

// The cell of a direction (of any length but zero).
cube_cell cell_of(int level, const Eigen::Vector3d& d) {
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(d[k]) > std::fabs(d[axis])) axis = k;
    const double m = std::fabs(d[axis]), n = static_cast<double>(cells_per_side(level));
    auto index = [&](double t) {
        return static_cast<long>(std::min(std::max(std::floor((t / m + 1.0) * 0.5 * n), 0.0), n - 1.0));
    };
    return {2 * axis + (d[axis] < 0.0 ? 1 : 0), index(d[(axis + 1) % 3]), index(d[(axis + 2) % 3])};
}

// The centre direction of a cell and the angle within which its directions lie.
struct cell_cap {
    Eigen::Vector3d centre;
    double radius = 0.0;
};

// Within a face the directions at most an angle t from the centre's pass through a convex part of the
// face plane (a cone less than a quarter turn wide cut by a plane), so the farthest direction of the
// cell is one of its four corners.
cell_cap cap_of(int level, const cube_cell& c) {
    const double step = 2.0 / static_cast<double>(cells_per_side(level));
    const int axis = c.face / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
    auto point = [&](double di, double dj) {
        Eigen::Vector3d p;
        p[axis] = c.face % 2 == 0 ? 1.0 : -1.0;
        p[u] = -1.0 + (static_cast<double>(c.i) + di) * step;
        p[v] = -1.0 + (static_cast<double>(c.j) + dj) * step;
        return Eigen::Vector3d(p.normalized());
    };
    cell_cap cap{point(0.5, 0.5), 0.0};
    for (double di : {0.0, 1.0})
        for (double dj : {0.0, 1.0})
            cap.radius = std::max(cap.radius, std::acos(std::min(cap.centre.dot(point(di, dj)), 1.0)));
    return cap;
}

// A quad of camera a as a direction and an angle: every corner direction lies within `radius` of `centre`.
struct direction_extent {
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    double radius = 0.0;
    bool usable = false;
};

// Rounding in the angles and costs below is far smaller than these.
constexpr double angle_margin = 1e-9;
constexpr double cost_margin = 1e-6;

direction_extent extent_of(const quad_a_geometry& a) {
    direction_extent e;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& d : a.dir) sum += d;
    const double n = sum.norm();
    if (!(n > 0.0) || !sum.allFinite()) return e;
    e.centre = sum / n;
    for (const Eigen::Vector3d& d : a.dir) {
        if (!(d.squaredNorm() > 0.5)) return e;  // a zero corner direction: a quad that never matches
        e.radius = std::max(e.radius, std::acos(std::min(std::max(e.centre.dot(d), -1.0), 1.0)));
    }
    e.radius += angle_margin;
    e.usable = std::isfinite(e.radius);
    return e;
}

// The quads of camera b by the directions where a quad of camera a could lie and still match them.
//
// A match needs, for some rotation k and every corner v of quad a paired with corner j = k + v of quad b,
// a direction A_v on the same side as B_j (A_v . B_j > 0) and an offset D_v = asin(A_v . n_e) / L_e +
// asin(A_v . n_f) / L_f below the limit, e and f the edges at B_j. Every corner j of quad b is paired with
// some corner of quad a whatever the rotation. The signed angle asin(u . n) to a great circle changes by
// no more than u moves, so for the corners of a quad of a lying within an angle R of a direction z, D is at
// least asin(z . n_e) / L_e + asin(z . n_f) / L_f - R (1 / L_e + 1 / L_f), and the angle to B_j at least
// that of z less R. When either bound rules out one corner j for a cell of directions (z its centre, R the
// cell's radius plus the largest quad radius of a), no quad of a centred in that cell matches quad b.
// Each quad of b is entered in the finest cells not ruled out, found from the six faces down; the cells
// of the quads of a are looked up. A quad of b whose geometry is not usable, or that would need too
// many cells, is a candidate everywhere. The index therefore only leaves out pairs that cannot match.
class quad_index {
public:
    // reach: the largest radius of the quads of a that will be looked up.
    quad_index(const std::vector<quad_b_geometry>& gb, double reach) : level_(fine_level(reach)), reach_(reach) {
        // The cells of the upper levels, which every quad of b visits, once.
        for (int level = 0; level <= std::min(level_, tabled_levels); ++level) {
            const long n = cells_per_side(level);
            std::vector<cell_test>& table = tables_[static_cast<std::size_t>(level)];
            table.reserve(static_cast<std::size_t>(6 * n * n));
            for (int face = 0; face < 6; ++face)
                for (long i = 0; i < n; ++i)
                    for (long j = 0; j < n; ++j) table.push_back(test_of(cap_of(level, {face, i, j})));
        }
        std::vector<std::uint64_t> keys;
        for (std::size_t k = 0; k < gb.size(); ++k) {
            keys.clear();
            bool placed = usable(gb[k]);
            const quad_bounds b = placed ? bounds_of(gb[k]) : quad_bounds{};
            for (int face = 0; face < 6 && placed; ++face) placed = place(b, 0, {face, 0, 0}, keys);
            if (!placed) {
                everywhere_.push_back(k);
                continue;
            }
            for (std::uint64_t key : keys) cells_[key].push_back(k);
        }
    }

    // The quads of b a quad of a centred in direction `centre` (radius at most the reach) may match, in
    // ascending order.
    void candidates(const Eigen::Vector3d& centre, std::vector<std::size_t>& out) const {
        out.clear();
        const auto it = cells_.find(cell_key(level_, cell_of(level_, centre)));
        if (it == cells_.end()) {
            out = everywhere_;
            return;
        }
        std::merge(it->second.begin(), it->second.end(), everywhere_.begin(), everywhere_.end(),
                   std::back_inserter(out));
    }

private:
    static constexpr int deepest_level = 12;
    static constexpr int tabled_levels = 6;
    static constexpr std::size_t most_cells = 256;

    // A cell as the test reads it: its centre, the angle R about it, and -sin R.
    struct cell_test {
        Eigen::Vector3d centre;
        double reach = 0.0, far_side = 0.0;
    };

    // Cells about four times as wide as the quads of a: fewer cells to enter each quad of b in for a few
    // more candidates per look-up.
    static int fine_level(double reach) {
        int level = 0;
        while (level < deepest_level && std::sqrt(2.0) / std::ldexp(1.0, level) > 4.0 * reach) ++level;
        return level;
    }

    static bool usable(const quad_b_geometry& b) {
        for (int f = 0; f < 4; ++f)
            if (!b.normal[f].allFinite() || !(b.length[f] > 1e-9) || !std::isfinite(b.length[f]) ||
                !b.corner[f].allFinite() || !(b.corner[f].squaredNorm() > 0.0))
                return false;
        return true;
    }

    cell_test test_of(const cell_cap& cap) const {
        const double r = cap.radius + reach_ + angle_margin;
        // Directions within r of the centre lie beyond a quarter turn from a corner when the centre lies
        // beyond a quarter turn and r (its cosine below -sin r).
        return {cap.centre, r, r < pi / 2 ? -std::sin(r) : -2.0};
    }

    // What the test reads of a quad of b: its corner directions, edge great circles and 1 / edge length.
    struct quad_bounds {
        Eigen::Vector3d corner[4];
        Eigen::Vector3d normal[4];
        double inverse_length[4] = {0, 0, 0, 0};
    };

    static quad_bounds bounds_of(const quad_b_geometry& b) {
        quad_bounds q;
        for (int f = 0; f < 4; ++f) {
            q.corner[f] = b.corner[f].normalized();
            q.normal[f] = b.normal[f];
            q.inverse_length[f] = 1.0 / b.length[f];
        }
        return q;
    }

    static bool ruled_out(const quad_bounds& b, const cell_test& t) {
        for (int j = 0; j < 4; ++j) {
            const int e = (j + 3) % 4, f = j;
            if (t.centre.dot(b.corner[j]) <= t.far_side) return true;
            // asin_floor(x) <= asin(x): the bound only loosens.
            const double xe = t.centre.dot(b.normal[e]), xf = t.centre.dot(b.normal[f]);
            if ((asin_floor(xe) - t.reach) * b.inverse_length[e] + (asin_floor(xf) - t.reach) * b.inverse_length[f] >=
                quad_match_cost_limit + cost_margin)
                return true;
        }
        return false;
    }

    // Collects the finest cells within `cell` not ruled out; false past the cell budget.
    bool place(const quad_bounds& b, int level, const cube_cell& cell, std::vector<std::uint64_t>& keys) const {
        if (level <= tabled_levels) {
            const long n = cells_per_side(level);
            const auto index = static_cast<std::size_t>((cell.face * n + cell.i) * n + cell.j);
            if (ruled_out(b, tables_[static_cast<std::size_t>(level)][index])) return true;
        } else if (ruled_out(b, test_of(cap_of(level, cell)))) {
            return true;
        }
        if (level == level_) {
            keys.push_back(cell_key(level, cell));
            return keys.size() <= most_cells;
        }
        for (long di = 0; di < 2; ++di)
            for (long dj = 0; dj < 2; ++dj)
                if (!place(b, level + 1, {cell.face, 2 * cell.i + di, 2 * cell.j + dj}, keys)) return false;
        return true;
    }

    int level_;
    double reach_;
    std::array<std::vector<cell_test>, tabled_levels + 1> tables_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
    std::vector<std::size_t> everywhere_;
};

}  // namespace

quad_match_cost match_quads(const checker_quad& qa, const checker_quad& qb, const Eigen::Matrix3Xd& pa,
                            const Eigen::Matrix3Xd& pb) {
    int k = -1;
    const double cost = quad_cost(a_geometry(qa, pa), b_geometry(qb, pb), k, std::numeric_limits<double>::infinity());
    return {k < 0 ? qb : rotated(qb, k), cost};
}

namespace {

// Appends the match of quad a with quad j of camera b, when there is one.
void match_one(const checker_quad& a, const quad_a_geometry& ga, std::size_t j,
               const std::vector<checker_quad>& quads_b, const std::vector<quad_b_geometry>& gb,
               std::vector<quad_match>& out) {
    int k = -1;
    const double cost = quad_cost(ga, gb[j], k, quad_match_cost_limit);
    if (cost < quad_match_cost_limit) out.push_back({a, rotated(quads_b[j], k)});
}

std::vector<quad_b_geometry> b_geometries(const std::vector<checker_quad>& quads_b, const Eigen::Matrix3Xd& pb) {
    std::vector<quad_b_geometry> gb;
    gb.reserve(quads_b.size());
    for (const checker_quad& b : quads_b) gb.push_back(b_geometry(b, pb));
    return gb;
}

}  // namespace

std::vector<quad_match> match_camera_pair_scan(const std::vector<checker_quad>& quads_a,
                                               const std::vector<checker_quad>& quads_b, const Eigen::Matrix3Xd& pa,
                                               const Eigen::Matrix3Xd& pb) {
    const std::vector<quad_b_geometry> gb = b_geometries(quads_b, pb);
    std::vector<quad_match> out;
    for (const checker_quad& a : quads_a) {
        const quad_a_geometry ga = a_geometry(a, pa);
        for (std::size_t j = 0; j < quads_b.size(); ++j) match_one(a, ga, j, quads_b, gb, out);
    }
    return out;
}

std::vector<quad_match> match_camera_pair(const std::vector<checker_quad>& quads_a,
                                          const std::vector<checker_quad>& quads_b, const Eigen::Matrix3Xd& pa,
                                          const Eigen::Matrix3Xd& pb) {
    const std::vector<quad_b_geometry> gb = b_geometries(quads_b, pb);
    std::vector<quad_a_geometry> ga;
    std::vector<direction_extent> extents;
    ga.reserve(quads_a.size());
    extents.reserve(quads_a.size());
    for (const checker_quad& a : quads_a) {
        ga.push_back(a_geometry(a, pa));
        extents.push_back(extent_of(ga.back()));
    }
    // The quads of a that are looked up in the index: those not much larger than is usual; the others,
    // and any whose extent is not a number, are compared with every quad.
    std::vector<double> radii;
    for (const direction_extent& e : extents)
        if (e.usable) radii.push_back(e.radius);
    double reach = -1.0;
    if (!radii.empty()) {
        std::nth_element(radii.begin(), radii.begin() + radii.size() / 2, radii.end());
        const double limit = 2.0 * radii[radii.size() / 2];
        for (const direction_extent& e : extents)
            if (e.usable && e.radius <= limit) reach = std::max(reach, e.radius);
    }
    std::optional<quad_index> index;
    if (reach >= 0.0 && !quads_b.empty()) index.emplace(gb, reach);
    std::vector<quad_match> out;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < quads_a.size(); ++i) {
        if (index && extents[i].usable && extents[i].radius <= reach) {
            index->candidates(extents[i].centre, candidates);
            for (std::size_t j : candidates) match_one(quads_a[i], ga[i], j, quads_b, gb, out);
        } else {
            for (std::size_t j = 0; j < quads_b.size(); ++j) match_one(quads_a[i], ga[i], j, quads_b, gb, out);
        }
    }
    return out;
}

match_set quad_match_set(const std::vector<quad_match>& matches) {
    std::unordered_set<std::pair<std::int32_t, std::int32_t>, pair_hash> seen;
    match_set out;
    // Each distinct corner pair once, in first-seen order.
    for (const quad_match& m : matches)
        for (int t = 0; t < 4; ++t)
            if (seen.insert({m.quad_a[t], m.quad_b[t]}).second) {
                out.index_a.push_back(m.quad_a[t]);
                out.index_b.push_back(m.quad_b[t]);
            }
    return out;
}

void running_median::insert(double x) {
    if (lower_.empty() && upper_.empty()) {
        lower_.push(x);
        return;
    }
    if (upper_.empty()) {
        if (x < lower_.top()) {
            upper_.push(lower_.top());
            lower_.pop();
            lower_.push(x);
        } else {
            upper_.push(x);
        }
        return;
    }
    if (x > median())
        upper_.push(x);
    else
        lower_.push(x);
    if (lower_.size() > upper_.size() + 1) {
        upper_.push(lower_.top());
        lower_.pop();
    } else if (upper_.size() > lower_.size() + 1) {
        lower_.push(upper_.top());
        upper_.pop();
    }
}

double running_median::median() const {
    if (lower_.size() > upper_.size()) return lower_.top();
    if (upper_.size() > lower_.size()) return upper_.top();
    return (lower_.top() + upper_.top()) / 2.0;
}

bool median_edge_length(const std::vector<quad_classes>& classes, const std::vector<Eigen::Matrix3Xd>& points,
                        double& median) {
    running_median rm;
    for (std::size_t c = 0; c < classes.size() && c < points.size(); ++c) {
        for (const auto* list : {&classes[c].dark, &classes[c].bright})
            for (const checker_quad& q : *list)
                for (int t = 0; t < 4; ++t)
                    rm.insert((points[c].col(q[t]) - points[c].col(q[(t + 1) % 4])).squaredNorm());
    }
    if (rm.empty()) return false;
    median = std::sqrt(rm.median());
    return true;
}

match_set nearest_matches(const Eigen::Matrix3Xd& pa, const Eigen::Matrix3Xd& pb, double r) {
    match_set out;
    if (pa.cols() == 0) return out;
    const double r2 = r * r;
    // Only a nearest point closer than r is ever kept, so a grid of cells of size r finds it
    // exactly without the full table of distances.
    const double cell = r > 0.0 ? r : 1.0;
    // Cell numbers must stay far inside the integer range; otherwise every point is compared.
    const double span = std::max(pa.cwiseAbs().maxCoeff(), pb.cols() ? pb.cwiseAbs().maxCoeff() : 0.0);
    const bool use_grid = pa.allFinite() && span / cell < 1e12;
    auto key = [&](const Eigen::Vector3d& p, int dx, int dy, int dz) {
        const auto x = static_cast<unsigned long long>(static_cast<long long>(std::floor(p.x() / cell)) + dx);
        const auto y = static_cast<unsigned long long>(static_cast<long long>(std::floor(p.y() / cell)) + dy);
        const auto z = static_cast<unsigned long long>(static_cast<long long>(std::floor(p.z() / cell)) + dz);
        return (x * 73856093ULL) ^ (y * 19349663ULL) ^ (z * 83492791ULL);
    };
    std::unordered_map<unsigned long long, std::vector<Eigen::Index>> grid;
    if (use_grid)
        for (Eigen::Index j = 0; j < pa.cols(); ++j) grid[key(pa.col(j), 0, 0, 0)].push_back(j);
    struct hit {
        Eigen::Index i, j;
        double s;
    };
    std::vector<hit> hits;
    for (Eigen::Index i = 0; i < pb.cols(); ++i) {
        const Eigen::Vector3d b = pb.col(i);
        Eigen::Index best_j = -1;
        double best_s = std::numeric_limits<double>::infinity();
        auto consider = [&](Eigen::Index j) {
            const double s = (pa.col(j) - b).squaredNorm();
            if (s < best_s || (s == best_s && j < best_j)) {
                best_s = s;
                best_j = j;
            }
        };
        if (use_grid && b.allFinite()) {
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        auto it = grid.find(key(b, dx, dy, dz));
                        if (it == grid.end()) continue;
                        for (Eigen::Index j : it->second) consider(j);
                    }
        } else {
            for (Eigen::Index j = 0; j < pa.cols(); ++j) consider(j);
        }
        if (best_j >= 0 && best_s < r2) hits.push_back({i, best_j, best_s});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const hit& x, const hit& y) { return x.s < y.s; });
    for (const hit& h : hits) {
        out.index_a.push_back(h.j);
        out.index_b.push_back(h.i);
    }
    return out;
}

}  // namespace calib
}  // namespace qvs
