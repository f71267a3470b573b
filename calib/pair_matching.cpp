#include "pair_matching.h"

#include "camera_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

}  // namespace

quad_match_cost match_quads(const checker_quad& qa, const checker_quad& qb, const Eigen::Matrix3Xd& pa,
                            const Eigen::Matrix3Xd& pb) {
    int k = -1;
    const double cost =
        quad_cost(a_geometry(qa, pa), b_geometry(qb, pb), k, std::numeric_limits<double>::infinity());
    return {k < 0 ? qb : rotated(qb, k), cost};
}

std::vector<quad_match> match_camera_pair(const std::vector<checker_quad>& quads_a,
                                          const std::vector<checker_quad>& quads_b, const Eigen::Matrix3Xd& pa,
                                          const Eigen::Matrix3Xd& pb) {
    std::vector<quad_b_geometry> gb;
    gb.reserve(quads_b.size());
    for (const checker_quad& b : quads_b) gb.push_back(b_geometry(b, pb));
    std::vector<quad_match> out;
    for (const checker_quad& a : quads_a) {
        const quad_a_geometry ga = a_geometry(a, pa);
        for (std::size_t j = 0; j < quads_b.size(); ++j) {
            int k = -1;
            const double cost = quad_cost(ga, gb[j], k, quad_match_cost_limit);
            if (cost < quad_match_cost_limit) out.push_back({a, rotated(quads_b[j], k)});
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
