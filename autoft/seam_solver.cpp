// Geometry and solve of the joint fine tuning: canvas positions to directions, the rotation a
// fine-tuning angle gives a table, and the robust fit of every sensor's rotation at once.
#include "seam_solver.h"

#include "cube_lut.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <numeric>
#include <sstream>

namespace qvs {

namespace {
constexpr double seam_pi = 3.141592653589793;

// Two unit vectors spanning the plane perpendicular to d.
void tangent_basis(const Eigen::Vector3d& d, Eigen::Vector3d& e1, Eigen::Vector3d& e2) {
    const Eigen::Vector3d helper = std::fabs(d.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
    e1 = d.cross(helper).normalized();
    e2 = d.cross(e1);
}

// The table at face positions with its words' whole precision (1/8192 pixel), where the stitch
// model keeps 1/32, always toward minus infinity, and so places its samples a 64th of a pixel
// short on average: what the table itself says a direction shows.
void sample_table_whole(const uint64_t* table, const std::vector<face_uv>& at, std::vector<lut_sample>& out) {
    out.resize(at.size());
    for (size_t n = 0; n < at.size(); ++n) {
        const double fu_floor = std::floor(at[n].u), fv_floor = std::floor(at[n].v);
        const int iu = int(std::clamp(fu_floor, 0.0, 1022.0));
        const int iv = int(std::clamp(fv_floor, 0.0, 510.0));
        const double fu = at[n].u - fu_floor, fv = at[n].v - fv_floor;
        const uint64_t w[4] = {table[lut_word_index(iu, iv)], table[lut_word_index(iu + 1, iv)],
                               table[lut_word_index(iu, iv + 1)], table[lut_word_index(iu + 1, iv + 1)]};
        auto lerp = [fu, fv](double qa, double qb, double qc, double qd) {
            const double top = (qb - qa) * fu + qa;
            const double bottom = (qd - qc) * fu + qc;
            return (bottom - top) * fv + top;
        };
        out[n].col =
            lerp(lut::lut_entry_x(w[0]), lut::lut_entry_x(w[1]), lut::lut_entry_x(w[2]), lut::lut_entry_x(w[3]));
        out[n].row =
            lerp(lut::lut_entry_y(w[0]), lut::lut_entry_y(w[1]), lut::lut_entry_y(w[2]), lut::lut_entry_y(w[3]));
        out[n].weight = std::round(lerp(lut::lut_entry_weight(w[0]), lut::lut_entry_weight(w[1]),
                                        lut::lut_entry_weight(w[2]), lut::lut_entry_weight(w[3])));
    }
}

struct table_sampler {
    const uint64_t* table;
    double half_size;
    std::vector<face_uv> at;
    std::vector<lut_sample> out;
    bool whole = false;  // the words' whole precision, not the stitch model's reading

    // Samples the table at every direction of dirs the way the stitch model reads it, or whole.
    const std::vector<lut_sample>& operator()(const std::vector<Eigen::Vector3d>& dirs) {
        at.resize(dirs.size());
        for (size_t i = 0; i < dirs.size(); ++i)
            at[i] = direction_to_face(dirs[i].x(), dirs[i].y(), dirs[i].z(), 256, half_size, 128);
        if (whole)
            sample_table_whole(table, at, out);
        else
            sample_lut_mesh(table, at, int(at.size()), 1, 10, out);
        return out;
    }
};

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    return v[mid];
}
}  // namespace

canvas_geometry make_canvas_geometry(const stitch_model_config& config) {
    projection_params params;
    setup_projection(config, params);
    canvas_geometry g;
    g.projection = static_cast<znQVS_PROJECTION_MODE>(config.prj_mode);
    g.width = config.dst_width;
    g.height = config.dst_height;
    g.centre_x = params.centre_x / 131072.0;
    g.centre_y = params.centre_y / 131072.0;
    g.size_x = params.size_x;
    g.size_y = params.size_y;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g.rotation(i, j) = params.rotation[3 * i + j] / 1073741824.0;
    g.wraps = config.fov_x == 36000 &&
              (g.projection == QVS_PROJECTION_EQUIRECTANGULAR || g.projection == QVS_PROJECTION_CYLINDRICAL);
    return g;
}

Eigen::Vector3d canvas_geometry::direction(double x, double y) const {
    Eigen::Vector3d p;
    if (projection == QVS_PROJECTION_RECTILINEAR) {
        p = Eigen::Vector3d((x - centre_x) / size_x, -(y - centre_y) / size_y, -1);
    } else {
        const double lon = (x - centre_x) * seam_pi / size_x;
        double ra, rb;
        if (projection == QVS_PROJECTION_EQUIRECTANGULAR) {
            const double lat = (y - centre_y) * seam_pi / (2 * size_y);
            ra = std::sin(lat);
            rb = std::cos(lat);
        } else {  // cylindrical
            ra = (y - centre_y) / size_y;
            rb = 1;
        }
        p = Eigen::Vector3d(rb * std::sin(lon), -ra, -rb * std::cos(lon));
    }
    return (rotation * p).normalized();
}

double canvas_geometry::column(const Eigen::Vector3d& d) const {
    const Eigen::Vector3d p = rotation.transpose() * d;
    if (projection == QVS_PROJECTION_RECTILINEAR) return centre_x + p.x() / std::max(1e-9, -p.z()) * size_x;
    return centre_x + std::atan2(p.x(), -p.z()) * size_x / seam_pi;
}

bool table_rotation(const uint64_t* before, const uint64_t* after, int accuracy, uint32_t width, uint32_t height,
                    Eigen::Vector3d& omega) {
    if (!before || !after) return false;
    const double half = accuracy == 0 ? 126.0 : 64.0;
    // Directions every 3 degrees over the sphere, each with its neighbours a degree away along
    // two tangents, for the table's local derivative.
    const double step = 3 * seam_pi / 180, eps = seam_pi / 180;
    std::vector<Eigen::Vector3d> centres, probes;
    for (double lat = -seam_pi / 2 + step / 2; lat < seam_pi / 2; lat += step)
        for (double lon = -seam_pi; lon < seam_pi; lon += step / std::max(0.2, std::cos(lat))) {
            const Eigen::Vector3d d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
            Eigen::Vector3d e1, e2;
            tangent_basis(d, e1, e2);
            centres.push_back(d);
            for (const Eigen::Vector3d& e : {e1, e2}) {
                probes.push_back((d + eps * e).normalized());
                probes.push_back((d - eps * e).normalized());
            }
        }
    table_sampler t0{before, half, {}, {}}, t1{after, half, {}, {}};
    const std::vector<lut_sample> s1 = t1(centres);
    const std::vector<lut_sample> s0 = t0(centres);
    table_sampler tp{before, half, {}, {}};
    const std::vector<lut_sample>& sp = tp(probes);
    // Only the well-behaved middle of the picture: the lens's projection is smooth there.
    const double cx = (double(width) - 1) / 2, cy = (double(height) - 1) / 2;
    const double reach = 0.45 * std::min(width, height);
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
    size_t used = 0;
    for (size_t i = 0; i < centres.size(); ++i) {
        const lut_sample& a = s0[i];
        const lut_sample& b = s1[i];
        if (a.weight <= 0 || b.weight <= 0) continue;
        if (std::hypot(a.col - cx, a.row - cy) > reach || std::hypot(b.col - cx, b.row - cy) > reach) continue;
        bool ok = true;
        for (int k = 0; k < 4; ++k) ok = ok && sp[4 * i + size_t(k)].weight > 0;
        if (!ok) continue;
        Eigen::Matrix2d J;  // pixels per radian along e1, e2
        J(0, 0) = (sp[4 * i].col - sp[4 * i + 1].col) / (2 * eps);
        J(1, 0) = (sp[4 * i].row - sp[4 * i + 1].row) / (2 * eps);
        J(0, 1) = (sp[4 * i + 2].col - sp[4 * i + 3].col) / (2 * eps);
        J(1, 1) = (sp[4 * i + 2].row - sp[4 * i + 3].row) / (2 * eps);
        Eigen::Vector3d e1, e2;
        tangent_basis(centres[i], e1, e2);
        // after(d) = before(d - omega x d): the move along e_k is -omega . (d x e_k).
        Eigen::Matrix<double, 2, 3> B;
        B.row(0) = -centres[i].cross(e1).transpose();
        B.row(1) = -centres[i].cross(e2).transpose();
        const Eigen::Matrix<double, 2, 3> A = J * B;
        const Eigen::Vector2d dp(b.col - a.col, b.row - a.row);
        normal += A.transpose() * A;
        rhs += A.transpose() * dp;
        ++used;
    }
    if (used < 50) return false;
    omega = normal.ldlt().solve(rhs);
    return omega.allFinite();
}

void canvas_to_sensor(const canvas_geometry& g, const uint64_t* table, int accuracy,
                      const std::vector<Eigen::Vector2d>& canvas, std::vector<Eigen::Vector2d>& sensor) {
    sensor.assign(canvas.size(), Eigen::Vector2d::Constant(NAN));
    if (!table) return;
    table_sampler t{table, accuracy == 0 ? 126.0 : 64.0, {}, {}};
    std::vector<Eigen::Vector3d> dirs(canvas.size());
    for (size_t i = 0; i < canvas.size(); ++i) dirs[i] = g.direction(canvas[i].x(), canvas[i].y());
    const std::vector<lut_sample>& s = t(dirs);
    for (size_t i = 0; i < canvas.size(); ++i)
        if (s[i].weight > 0) sensor[i] = Eigen::Vector2d(s[i].col, s[i].row);
}

void sensor_to_canvas(const canvas_geometry& g, const uint64_t* table, int accuracy,
                      const std::vector<Eigen::Vector2d>& sensor, std::vector<Eigen::Vector2d>& canvas) {
    const size_t n = std::min(sensor.size(), canvas.size());
    if (!table) {
        for (size_t i = 0; i < n; ++i) canvas[i] = Eigen::Vector2d::Constant(NAN);
        return;
    }
    table_sampler t{table, accuracy == 0 ? 126.0 : 64.0, {}, {}, true};
    // Newton's steps on the table's own positions, its derivative taken over half a
    // canvas pixel: a fine-tuning turn moves a point a few pixels, so two or three steps reach the
    // table's own resolution.
    constexpr double h = 0.5;
    constexpr int steps = 8;
    std::vector<size_t> open;
    for (size_t i = 0; i < n; ++i)
        if (sensor[i].allFinite() && canvas[i].allFinite())
            open.push_back(i);
        else
            canvas[i] = Eigen::Vector2d::Constant(NAN);
    std::vector<Eigen::Vector3d> dirs;
    for (int step = 0; step < steps && !open.empty(); ++step) {
        dirs.clear();
        for (size_t i : open) {
            const Eigen::Vector2d& p = canvas[i];
            dirs.push_back(g.direction(p.x(), p.y()));
            dirs.push_back(g.direction(p.x() + h, p.y()));
            dirs.push_back(g.direction(p.x(), p.y() + h));
        }
        const std::vector<lut_sample>& s = t(dirs);
        size_t still = 0;
        for (size_t j = 0; j < open.size(); ++j) {
            const size_t i = open[j];
            const lut_sample &at = s[3 * j], &dx = s[3 * j + 1], &dy = s[3 * j + 2];
            if (at.weight <= 0 || dx.weight <= 0 || dy.weight <= 0) {
                canvas[i] = Eigen::Vector2d::Constant(NAN);
                continue;
            }
            Eigen::Matrix2d J;
            J << (dx.col - at.col) / h, (dy.col - at.col) / h, (dx.row - at.row) / h, (dy.row - at.row) / h;
            const Eigen::Vector2d miss = sensor[i] - Eigen::Vector2d(at.col, at.row);
            // Within a thousandth of a sensor pixel: well below what a feature's place is known to.
            if (miss.norm() < 1e-3) continue;
            const Eigen::Vector2d move = J.partialPivLu().solve(miss);
            if (!move.allFinite()) {
                canvas[i] = Eigen::Vector2d::Constant(NAN);
                continue;
            }
            canvas[i] += move;
            open[still++] = i;
        }
        open.resize(still);
    }
    // Not settled within the steps: not found.
    for (size_t i : open) canvas[i] = Eigen::Vector2d::Constant(NAN);
}

const char* seam_stop_text(seam_stop_reason reason) {
    switch (reason) {
        case seam_stop_reason::nothing_to_solve: return "nothing to solve";
        case seam_stop_reason::iteration_cap: return "iteration cap reached";
        case seam_stop_reason::converged: return "converged";
        case seam_stop_reason::stalled: return "stalled";
    }
    return "stopped";
}

std::string seam_summary_line(const seam_solve_summary& s) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Joint fine tuning solve: " << seam_stop_text(s.reason) << " after " << s.iterations
        << " iterations, last change " << std::fixed << std::setprecision(5) << s.final_change_deg << " degree; "
        << s.matches << " matches, " << s.kept << " kept, " << s.down_weighted << " down-weighted beyond "
        << std::setprecision(4) << s.corner_deg << " degree; "
        << (s.at_stitching_distance ? "scene at the stitching distance"
            : s.parallax            ? "parallax modelled"
                                    : "parallax not modelled");
    return out.str();
}

namespace {

// Positions joined to position 0 through seams with enough matches: the unknowns' order, the
// solved flags and the used seams.
struct seam_network {
    std::vector<int> unknown;  // per position: its unknown's index, -1 for position 0 and the unjoined
    int count = 0;
};

seam_network join_seams(int positions, const std::vector<seam_data>& seams,
                        const std::vector<Eigen::Matrix3d>& response, size_t min_matches, joint_solution& out) {
    std::vector<int> parent(static_cast<size_t>(positions));
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&parent](int p) {
        while (parent[size_t(p)] != p) p = parent[size_t(p)] = parent[size_t(parent[size_t(p)])];
        return p;
    };
    auto valid = [&](const seam_data& s) {
        return s.pos_a >= 0 && s.pos_a < positions && s.pos_b >= 0 && s.pos_b < positions && s.pos_a != s.pos_b &&
               s.matches.size() >= min_matches;
    };
    for (const seam_data& s : seams)
        if (valid(s)) parent[size_t(root(s.pos_a))] = root(s.pos_b);
    seam_network net;
    net.unknown.assign(size_t(positions), -1);
    out.solved[0] = true;
    for (int p = 1; p < positions; ++p)
        if (root(p) == root(0) && size_t(p) < response.size()) {
            net.unknown[size_t(p)] = net.count++;
            out.solved[size_t(p)] = true;
        }
    for (size_t s = 0; s < seams.size(); ++s)
        out.seams[s].used = valid(seams[s]) && out.solved[size_t(seams[s].pos_a)] && out.solved[size_t(seams[s].pos_b)];
    return net;
}

// When the reweighted iterations end: the change of the last one below the limit (converged), or
// no change below the least so far for stall_iterations in a row (the weights cycle between
// sets of matches: stalled). True when the iterations should stop; the reason is then set.
struct stop_watch {
    const seam_solve_settings& settings;
    double least = INFINITY;
    int without_progress = 0;
    bool done(double change_deg, seam_stop_reason& reason) {
        if (settings.stop_change_deg > 0 && change_deg < settings.stop_change_deg) {
            reason = seam_stop_reason::converged;
            return true;
        }
        if (change_deg < least) {
            least = change_deg;
            without_progress = 0;
        } else if (settings.stall_iterations > 0 && ++without_progress >= settings.stall_iterations) {
            reason = seam_stop_reason::stalled;
            return true;
        }
        return false;
    }
};

double huber_corner(const seam_solve_settings& settings, const std::vector<double>& residual) {
    return std::max(settings.least_corner_deg * seam_pi / 180, settings.huber_width * 1.4826 * median_of(residual));
}

// The reweighted solve both fits run. Each iteration `assemble(normal, rhs)` adds the weighted
// normal equations at the unknowns as they are; a whisper of damping keeps an axis the matches
// hardly see (a sensor at the end of an open panorama) from running away, far below what the
// matches pin down; `apply(solution)` takes the equations' solution and returns the largest change
// of a turn (degrees); `evaluate()` brings `residual` up to date, and the Huber weights follow it.
// The summary gets the stop reason, the iterations and the last change. Returns the Huber corner at
// the end (`threshold` when no iteration runs).
template <typename Assemble, typename Apply, typename Evaluate>
double reweighted_solve(const seam_solve_settings& settings, Eigen::MatrixXd& normal, std::vector<double>& weight,
                        const std::vector<double>& residual, double threshold, seam_solve_summary& summary,
                        Assemble&& assemble, Apply&& apply, Evaluate&& evaluate) {
    summary.reason = seam_stop_reason::iteration_cap;
    stop_watch stop{settings};
    for (int iteration = 0; iteration < settings.iterations; ++iteration) {
        normal.setZero();
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(normal.rows());
        assemble(normal, rhs);
        normal.diagonal().array() += 1e-9 * std::max(1e-30, normal.diagonal().mean());
        const Eigen::VectorXd solution = normal.ldlt().solve(rhs);
        const double change = apply(solution);
        evaluate();
        threshold = huber_corner(settings, residual);
        for (size_t i = 0; i < residual.size(); ++i)
            weight[i] = residual[i] <= threshold ? 1.0 : threshold / residual[i];
        summary.iterations = iteration + 1;
        summary.final_change_deg = change;
        if (stop.done(summary.final_change_deg, summary.reason)) break;
    }
    return threshold;
}

// What the solve's summary and each seam's outcome say of the matches as the fit leaves them: per
// seam the matches kept (within inlier_corners of the Huber corner), their RMS and the median of all
// its matches (degrees); over all, the kept and the down-weighted matches and the corner. seam_of(i)
// names match i's seam, or one past the last for a match not counted.
struct seam_tally {
    std::vector<int> kept;
    std::vector<double> rms, median;
};

template <typename SeamOf>
seam_tally tally_matches(size_t seam_count, const std::vector<double>& residual, SeamOf&& seam_of, double threshold,
                         const seam_solve_settings& settings, seam_solve_summary& summary) {
    seam_tally t;
    t.kept.assign(seam_count, 0);
    t.rms.assign(seam_count, 0.0);
    t.median.assign(seam_count, 0.0);
    std::vector<double> sum(seam_count, 0.0);
    std::vector<std::vector<double>> each(seam_count);
    for (size_t i = 0; i < residual.size(); ++i) {
        const size_t s = seam_of(i);
        if (s >= seam_count) continue;
        each[s].push_back(residual[i]);
        if (residual[i] > threshold) ++summary.down_weighted;
        if (residual[i] > settings.inlier_corners * threshold) continue;
        ++t.kept[s];
        ++summary.kept;
        sum[s] += residual[i] * residual[i];
    }
    summary.corner_deg = threshold * 180 / seam_pi;
    for (size_t s = 0; s < seam_count; ++s) {
        if (t.kept[s] > 0) t.rms[s] = std::sqrt(sum[s] / t.kept[s]) * 180 / seam_pi;
        t.median[s] = median_of(each[s]) * 180 / seam_pi;
    }
    return t;
}

// Every match taken at the stitching distance: the disagreement of its two directions along two
// tangents, and how each end's angles change it (a small turn w of an end moves its direction d
// by w x d).
joint_solution solve_at_stitching_distance(int positions, const std::vector<seam_data>& seams,
                                           const std::vector<Eigen::Matrix3d>& response, size_t min_matches,
                                           const seam_solve_settings& settings, joint_solution out) {
    const seam_network net = join_seams(positions, seams, response, min_matches, out);
    const std::vector<int>& unknown = net.unknown;
    const int count = net.count;
    struct row_pair {
        Eigen::Vector2d r0;
        Eigen::Matrix<double, 2, 3> ja, jb;
        int ua, ub;
        size_t seam;
    };
    std::vector<row_pair> rows;
    for (size_t s = 0; s < seams.size(); ++s) {
        if (!out.seams[s].used) continue;
        const seam_data& sd = seams[s];
        const int ua = unknown[size_t(sd.pos_a)], ub = unknown[size_t(sd.pos_b)];
        for (const seam_match& m : sd.matches) {
            const Eigen::Vector3d a = m.a.normalized(), b = m.b.normalized();
            Eigen::Vector3d e1, e2;
            tangent_basis((a + b).normalized(), e1, e2);
            row_pair r;
            r.r0 = Eigen::Vector2d(e1.dot(a - b), e2.dot(a - b));
            r.ja.setZero();
            r.jb.setZero();
            // e . (w x d) = w . (d x e)
            if (ua >= 0) {
                r.ja.row(0) = a.cross(e1).transpose() * response[size_t(sd.pos_a)];
                r.ja.row(1) = a.cross(e2).transpose() * response[size_t(sd.pos_a)];
            }
            if (ub >= 0) {
                r.jb.row(0) = -b.cross(e1).transpose() * response[size_t(sd.pos_b)];
                r.jb.row(1) = -b.cross(e2).transpose() * response[size_t(sd.pos_b)];
            }
            r.ua = ua;
            r.ub = ub;
            r.seam = s;
            rows.push_back(r);
        }
    }
    seam_solve_summary& summary = out.summary;
    summary.matches = int(rows.size());

    const int size = 3 * count;
    Eigen::VectorXd x = Eigen::VectorXd::Zero(size);
    std::vector<double> residual(rows.size());
    auto evaluate = [&]() {
        for (size_t i = 0; i < rows.size(); ++i) {
            Eigen::Vector2d r = rows[i].r0;
            if (rows[i].ua >= 0) r += rows[i].ja * x.segment<3>(3 * rows[i].ua);
            if (rows[i].ub >= 0) r += rows[i].jb * x.segment<3>(3 * rows[i].ub);
            residual[i] = r.norm();
        }
    };
    double threshold = 0;
    if (size > 0 && !rows.empty()) {
        std::vector<double> weight(rows.size(), 1.0);
        Eigen::MatrixXd normal(size, size);
        // The problem is linear in the turns: each solve gives them whole.
        auto assemble = [&](Eigen::MatrixXd& n, Eigen::VectorXd& rhs) {
            for (size_t i = 0; i < rows.size(); ++i) {
                const row_pair& r = rows[i];
                const double w = weight[i];
                const int idx[2] = {r.ua, r.ub};
                const Eigen::Matrix<double, 2, 3>* jac[2] = {&r.ja, &r.jb};
                for (int p = 0; p < 2; ++p) {
                    if (idx[p] < 0) continue;
                    rhs.segment<3>(3 * idx[p]) -= w * jac[p]->transpose() * r.r0;
                    for (int q = 0; q < 2; ++q) {
                        if (idx[q] < 0) continue;
                        n.block<3, 3>(3 * idx[p], 3 * idx[q]) += w * jac[p]->transpose() * *jac[q];
                    }
                }
            }
        };
        auto apply = [&x](const Eigen::VectorXd& solution) {
            const Eigen::VectorXd before = x;
            x = solution;
            if (!x.allFinite()) x.setZero();
            return (x - before).cwiseAbs().maxCoeff();
        };
        threshold = reweighted_solve(settings, normal, weight, residual, threshold, summary, assemble, apply, evaluate);
    } else {
        evaluate();
        threshold = huber_corner(settings, residual);
    }

    const seam_tally tally = tally_matches(
        seams.size(), residual, [&rows](size_t i) { return rows[i].seam; }, threshold, settings, summary);
    for (size_t s = 0; s < seams.size(); ++s) {
        seam_outcome& o = out.seams[s];
        o.kept += tally.kept[s];
        if (o.kept > 0) o.rms_deg = tally.rms[s];
        o.median_deg = tally.median[s];
    }
    for (int p = 1; p < positions; ++p)
        if (unknown[size_t(p)] >= 0) out.delta[size_t(p)] = x.segment<3>(3 * unknown[size_t(p)]);
    return out;
}

// ---------------------------------------------------------------- with the parallax

// v turned by the rotation vector w (Rodrigues).
Eigen::Vector3d turned_by(const Eigen::Vector3d& w, const Eigen::Vector3d& v) {
    const double angle = w.norm();
    if (!(angle > 0)) return v;
    const Eigen::Vector3d k = w / angle;
    const double c = std::cos(angle), s = std::sin(angle);
    return v * c + k.cross(v) * s + k * (k.dot(v) * (1 - c));
}

// The two sensors of a seam.
struct seam_pair_frame {
    Eigen::Vector3d ca, cb, base;  // centres, and the baseline from a to b
    double base_mm = 0;
};

// One match seen through turned sensors: how far its two rays fail to meet, measured across the
// plane of the baseline (radians; no depth changes it), and the signed inverse distance of the
// point where they meet from the rig's origin (below zero past infinity).
struct pair_view {
    double across = 0, inverse = 0;
    double reach = 0;  // baseline seen from the match, |b x m|: the parallax of a unit inverse depth
    bool ok = false;
};

// ra0, rb0: the rays from the sensors' centres through the points the tables place at the
// stitching distance; a correction turns a sensor about its own centre, and with it every ray.
pair_view view_pair(const Eigen::Vector3d& ra0, const Eigen::Vector3d& rb0, const Eigen::Vector3d& wa,
                    const Eigen::Vector3d& wb, const seam_pair_frame& f) {
    pair_view v;
    const Eigen::Vector3d ra = turned_by(wa, ra0), rb = turned_by(wb, rb0);
    const Eigen::Vector3d normal = f.base.cross((ra + rb).normalized());
    v.reach = normal.norm();
    const Eigen::Vector3d plane = f.base.cross(ra);
    const double plane_norm = plane.norm();
    if (!(v.reach > 1e-9 * f.base_mm) || !(plane_norm > 1e-9 * f.base_mm)) return v;
    v.across = normal.dot(ra - rb) / v.reach;
    // Law of sines in the triangle of the two centres and the point: the distance along a's ray
    // is |base| sin(angle at b) / sin(angle at the point).
    const double meet = std::atan2(ra.cross(rb).dot(plane) / plane_norm, ra.dot(rb));
    const double at_b = f.base.cross(rb).norm() / f.base_mm;
    if (!(at_b > 1e-6)) return v;
    const double qa = std::sin(meet) / (f.base_mm * at_b);
    v.inverse = qa > 0 ? 1 / (f.ca + ra / qa).norm() : qa;
    v.ok = true;
    return v;
}

// Every match of the used seams as its two rays, with the derivatives of what it shows by the
// turns of its two ends, made once for every fit.
struct prepared_match {
    Eigen::Vector3d ra, rb;
    int ua = -1, ub = -1;  // the ends' unknowns
    size_t seam = 0;
    double reach = 0;
    double about_base = 0;          // angle of ra about the baseline (radians): where along the seam
    Eigen::Matrix<double, 2, 6> d;  // across and inverse, by a's three angles and b's (degrees)
};

std::vector<prepared_match> prepare_matches(const std::vector<seam_data>& seams,
                                            const std::vector<Eigen::Matrix3d>& response, const seam_network& net,
                                            const std::vector<bool>& used, const std::vector<seam_pair_frame>& frames,
                                            double stitch_mm) {
    // Central differences at no turn: the turns solved for are small, so they change the
    // derivatives little, and every fit evaluates the residuals themselves exactly, which is
    // where it ends. A ten-thousandth of a degree is far below the turns and far above the
    // rounding of the rays.
    constexpr double step_deg = 1e-4;
    std::vector<prepared_match> out;
    const Eigen::Vector3d none = Eigen::Vector3d::Zero();
    for (size_t s = 0; s < seams.size(); ++s) {
        if (!used[s]) continue;
        const seam_data& sd = seams[s];
        const seam_pair_frame& f = frames[s];
        for (const seam_match& m : sd.matches) {
            prepared_match p;
            p.ra = (stitch_mm * m.a.normalized() - f.ca).normalized();
            p.rb = (stitch_mm * m.b.normalized() - f.cb).normalized();
            p.ua = net.unknown[size_t(sd.pos_a)];
            p.ub = net.unknown[size_t(sd.pos_b)];
            p.seam = s;
            p.reach = view_pair(p.ra, p.rb, none, none, f).reach;
            {
                Eigen::Vector3d e1, e2;
                tangent_basis(f.base / f.base_mm, e1, e2);
                p.about_base = std::atan2(e2.dot(p.ra), e1.dot(p.ra));
            }
            p.d.setZero();
            for (int end = 0; end < 2; ++end) {
                if ((end == 0 ? p.ua : p.ub) < 0) continue;
                const Eigen::Matrix3d& r = response[size_t(end == 0 ? sd.pos_a : sd.pos_b)];
                for (int k = 0; k < 3; ++k) {
                    const Eigen::Vector3d w = r.col(k) * step_deg;
                    const pair_view hi =
                        end == 0 ? view_pair(p.ra, p.rb, w, none, f) : view_pair(p.ra, p.rb, none, w, f);
                    const pair_view lo =
                        end == 0 ? view_pair(p.ra, p.rb, -w, none, f) : view_pair(p.ra, p.rb, none, -w, f);
                    if (!hi.ok || !lo.ok) continue;
                    p.d(0, 3 * end + k) = (hi.across - lo.across) / (2 * step_deg);
                    p.d(1, 3 * end + k) = (hi.inverse - lo.inverse) / (2 * step_deg);
                }
            }
            out.push_back(p);
        }
    }
    return out;
}

struct parallax_fit {
    Eigen::VectorXd x;                  // 3 per unknown position, degrees
    std::vector<double> depth;          // per one-distance seam: the baseline's parallax at its distance, radians
    Eigen::VectorXd sigma;              // per unknown, degrees
    std::vector<double> across_spread;  // per seam: robust spread of the across residuals, radians
    std::vector<double> along_spread;   // per one-distance seam: of the along residuals
    std::vector<int> kept;              // per seam
    std::vector<double> rms;            // per seam, degrees
    std::vector<double> median;         // per seam, degrees: of all its matches
    seam_solve_summary summary;
};

// Gauss-Newton with Huber weights on the rays of every match of the used seams; seams with
// one_distance[s] also fit the shift along the baseline with one distance for the seam.
parallax_fit fit_parallax(const std::vector<prepared_match>& matches, size_t seam_count,
                          const std::vector<Eigen::Matrix3d>& response, const std::vector<seam_data>& seams,
                          const seam_network& net, const std::vector<seam_pair_frame>& frames,
                          const std::vector<bool>& one_distance, const seam_solve_settings& settings) {
    std::vector<int> slot_of(seam_count, -1);
    int slots = 0;
    for (size_t s = 0; s < seam_count; ++s)
        if (one_distance[s]) slot_of[s] = slots++;
    const int turns = 3 * net.count, size = turns + slots;
    parallax_fit fit;
    fit.x = Eigen::VectorXd::Zero(turns);
    fit.depth.assign(size_t(slots), 0.0);
    fit.sigma = Eigen::VectorXd::Zero(turns);
    fit.across_spread.assign(seam_count, 0.0);
    fit.along_spread.assign(seam_count, 0.0);
    fit.kept.assign(seam_count, 0);
    fit.rms.assign(seam_count, 0.0);
    fit.median.assign(seam_count, 0.0);
    seam_solve_summary& summary = fit.summary;
    summary.parallax = true;
    summary.matches = int(matches.size());
    if (matches.empty() || size == 0) return fit;

    std::vector<Eigen::Vector3d> turn(size_t(net.unknown.size()), Eigen::Vector3d::Zero());
    auto set_turns = [&]() {
        for (size_t p = 0; p < net.unknown.size(); ++p)
            if (net.unknown[p] >= 0) turn[p] = response[p] * fit.x.segment<3>(3 * net.unknown[p]);
    };
    std::vector<double> weight(matches.size(), 1.0), residual(matches.size(), 0.0);
    std::vector<double> across(matches.size(), 0.0), along(matches.size(), 0.0);
    std::vector<char> ok(matches.size(), 0);
    auto evaluate = [&]() {
        set_turns();
        for (size_t i = 0; i < matches.size(); ++i) {
            const prepared_match& m = matches[i];
            const seam_data& sd = seams[m.seam];
            const pair_view v = view_pair(m.ra, m.rb, turn[size_t(sd.pos_a)], turn[size_t(sd.pos_b)], frames[m.seam]);
            const int slot = slot_of[m.seam];
            ok[i] = v.ok;
            across[i] = v.ok ? v.across : 0;
            along[i] = v.ok && slot >= 0 ? v.reach * (v.inverse - fit.depth[size_t(slot)] / frames[m.seam].base_mm) : 0;
            residual[i] = std::hypot(across[i], along[i]);
        }
    };
    // Each one-distance seam starts at the median distance its matches show.
    {
        std::vector<std::vector<double>> shown(static_cast<size_t>(slots));
        const Eigen::Vector3d none = Eigen::Vector3d::Zero();
        for (const prepared_match& m : matches) {
            if (slot_of[m.seam] < 0) continue;
            const pair_view v = view_pair(m.ra, m.rb, none, none, frames[m.seam]);
            if (v.ok) shown[size_t(slot_of[m.seam])].push_back(v.inverse * frames[m.seam].base_mm);
        }
        for (int k = 0; k < slots; ++k) fit.depth[size_t(k)] = median_of(shown[size_t(k)]);
    }
    evaluate();
    double threshold = huber_corner(settings, residual);
    for (size_t i = 0; i < matches.size(); ++i) weight[i] = residual[i] <= threshold ? 1.0 : threshold / residual[i];

    // One match's derivatives: columns a's three angles, b's three, then the seam's distance, and
    // the unknown each column moves (-1: none).
    auto jacobian = [&](size_t i, Eigen::Matrix<double, 2, 7>& j, int(&idx)[7]) {
        const prepared_match& m = matches[i];
        const int slot = slot_of[m.seam];
        j.leftCols<6>() = m.d;
        j.row(1).head<6>() *= slot >= 0 ? m.reach : 0.0;
        j(0, 6) = 0;
        j(1, 6) = slot >= 0 ? -m.reach / frames[m.seam].base_mm : 0.0;
        for (int k = 0; k < 3; ++k) {
            idx[k] = m.ua < 0 ? -1 : 3 * m.ua + k;
            idx[3 + k] = m.ub < 0 ? -1 : 3 * m.ub + k;
        }
        idx[6] = slot < 0 ? -1 : turns + slot;
    };
    Eigen::MatrixXd normal(size, size);
    // Gauss-Newton: each solve is a step from where the unknowns are. An axis the matches do not
    // see stays where it is and shows as a large deviation instead of running away.
    auto assemble = [&](Eigen::MatrixXd& n, Eigen::VectorXd& rhs) {
        for (size_t i = 0; i < matches.size(); ++i) {
            if (!ok[i]) continue;
            Eigen::Matrix<double, 2, 7> j;
            int idx[7];
            jacobian(i, j, idx);
            const Eigen::Vector2d r(across[i], along[i]);
            const double w = weight[i];
            for (int p = 0; p < 7; ++p) {
                if (idx[p] < 0) continue;
                rhs[idx[p]] -= w * j.col(p).dot(r);
                for (int q = 0; q < 7; ++q)
                    if (idx[q] >= 0) n(idx[p], idx[q]) += w * j.col(p).dot(j.col(q));
            }
        }
    };
    auto apply = [&](const Eigen::VectorXd& solution) {
        Eigen::VectorXd step = solution;
        if (!step.allFinite()) step.setZero();
        fit.x += step.head(turns);
        for (int k = 0; k < slots; ++k) fit.depth[size_t(k)] += step[turns + k];
        return turns > 0 ? step.head(turns).cwiseAbs().maxCoeff() : 0.0;
    };
    threshold = reweighted_solve(settings, normal, weight, residual, threshold, summary, assemble, apply, evaluate);

    // Spreads per seam, kept matches and their residual.
    std::vector<std::vector<double>> across_abs(seam_count), along_abs(seam_count);
    for (size_t i = 0; i < matches.size(); ++i) {
        if (!ok[i]) continue;
        const size_t s = matches[i].seam;
        across_abs[s].push_back(std::fabs(across[i]));
        if (slot_of[s] >= 0) along_abs[s].push_back(std::fabs(along[i]));
    }
    seam_tally tally = tally_matches(
        seam_count, residual, [&](size_t i) { return ok[i] ? matches[i].seam : seam_count; }, threshold, settings,
        summary);
    fit.kept = std::move(tally.kept);
    fit.rms = std::move(tally.rms);
    fit.median = std::move(tally.median);
    for (size_t s = 0; s < seam_count; ++s) {
        fit.across_spread[s] = 1.4826 * median_of(across_abs[s]);
        fit.along_spread[s] = 1.4826 * median_of(along_abs[s]);
    }
    // One standard deviation of the turns from the residuals as they are, not as a model of their
    // noise would have them: the matches of a stretch of a seam share their errors (one surface
    // seen at one slant, one patch of texture), so each stretch's pull on the turns is taken as a
    // whole, and the geometry (an axis the matches hardly see) enters through the normal matrix.
    // With few stretches the spread is widened by their number over their number less one.
    if (turns > 0) {
        const Eigen::MatrixXd inverse = normal.ldlt().solve(Eigen::MatrixXd::Identity(size, size));
        const double block = std::max(1e-3, settings.block_deg * seam_pi / 180);
        const int per_seam = int(std::ceil(2 * seam_pi / block)) + 1;
        std::vector<int> block_of(seam_count * size_t(per_seam), -1);
        std::vector<Eigen::VectorXd> pulls;
        for (size_t i = 0; i < matches.size(); ++i) {
            if (!ok[i]) continue;
            const size_t key = matches[i].seam * size_t(per_seam) +
                               size_t(std::clamp(int((matches[i].about_base + seam_pi) / block), 0, per_seam - 1));
            if (block_of[key] < 0) {
                block_of[key] = int(pulls.size());
                pulls.push_back(Eigen::VectorXd::Zero(size));
            }
            Eigen::VectorXd& pull = pulls[size_t(block_of[key])];
            Eigen::Matrix<double, 2, 7> j;
            int idx[7];
            jacobian(i, j, idx);
            const Eigen::Vector2d r(across[i], along[i]);
            for (int p = 0; p < 7; ++p)
                if (idx[p] >= 0) pull[idx[p]] += weight[i] * j.col(p).dot(r);
        }
        Eigen::MatrixXd meat = Eigen::MatrixXd::Zero(size, size);
        for (const Eigen::VectorXd& pull : pulls) meat += pull * pull.transpose();
        const double g = double(pulls.size());
        const Eigen::MatrixXd covariance = inverse * meat * inverse * (g > 1 ? g / (g - 1) : 1.0);
        for (int k = 0; k < turns; ++k) fit.sigma[k] = std::sqrt(std::max(0.0, covariance(k, k)));
    }
    return fit;
}

}  // namespace

joint_solution solve_seams(int positions, const std::vector<seam_data>& seams,
                           const std::vector<Eigen::Matrix3d>& response, size_t min_matches,
                           const seam_solve_settings& settings, const seam_rig* rig) {
    joint_solution out;
    out.delta.assign(size_t(std::max(positions, 0)), Eigen::Vector3d::Zero());
    out.sigma_deg.assign(out.delta.size(), Eigen::Vector3d::Zero());
    out.solved.assign(out.delta.size(), false);
    out.seams.assign(seams.size(), seam_outcome{});
    if (positions <= 0) return out;

    // The parallax is modelled where every seam's sensors have centres apart.
    std::vector<seam_pair_frame> frames(seams.size());
    bool parallax = rig && rig->stitch_mm > 0 && rig->centres.size() >= size_t(positions);
    for (size_t s = 0; parallax && s < seams.size(); ++s) {
        const seam_data& sd = seams[s];
        if (sd.pos_a < 0 || sd.pos_a >= positions || sd.pos_b < 0 || sd.pos_b >= positions) continue;
        seam_pair_frame& f = frames[s];
        f.ca = rig->centres[size_t(sd.pos_a)];
        f.cb = rig->centres[size_t(sd.pos_b)];
        f.base = f.cb - f.ca;
        f.base_mm = f.base.norm();
        parallax = f.base_mm > 1e-6 && f.ca.allFinite() && f.cb.allFinite();
    }
    if (!parallax) return solve_at_stitching_distance(positions, seams, response, min_matches, settings, out);

    const seam_network net = join_seams(positions, seams, response, min_matches, out);
    std::vector<bool> used(seams.size());
    for (size_t s = 0; s < seams.size(); ++s) used[s] = out.seams[s].used;

    // Depths free: turns fitted to what no depth explains.
    const std::vector<prepared_match> matches = prepare_matches(seams, response, net, used, frames, rig->stitch_mm);
    auto fit = [&](const std::vector<bool>& one_distance) {
        return fit_parallax(matches, seams.size(), response, seams, net, frames, one_distance, settings);
    };
    const parallax_fit free_fit = fit(std::vector<bool>(seams.size()));
    // One distance per seam, where the shift along the baseline agrees with one: that shift then
    // tells turns about the axes the free depths leave weakly seen.
    const parallax_fit one_fit = fit(used);
    std::vector<bool> one(seams.size(), false);
    for (size_t s = 0; s < seams.size(); ++s)
        one[s] = used[s] &&
                 one_fit.along_spread[s] <= settings.one_distance_ratio * std::max(one_fit.across_spread[s], 1e-7);
    const parallax_fit* chosen = &free_fit;
    parallax_fit mixed;
    if (std::any_of(one.begin(), one.end(), [](bool b) { return b; })) {
        const bool all = one == used;
        if (!all) mixed = fit(one);
        const parallax_fit& trial = all ? one_fit : mixed;
        // A scene taken as one distance must not move a turn further than the free depths allow:
        // a flat wall faced square looks like a sphere and a turn about the vertical. The free
        // depths see that turn only through small effects across the band, which a picture's
        // own small distortions also move, so they allow more than their scatter says.
        bool agrees = true;
        for (Eigen::Index k = 0; k < trial.x.size(); ++k)
            agrees = agrees && std::fabs(trial.x[k] - free_fit.x[k]) <=
                                   3 * free_fit.sigma[k] + settings.one_distance_agreement_deg;
        if (agrees) chosen = &trial;
    }
    if (chosen == &free_fit) std::fill(one.begin(), one.end(), false);

    // A closed ring whose every seam shows one distance, the stitching distance to within a little
    // (what the calibration itself leaves, say): the matches are taken there, where a seam's shift
    // along its baseline tells turns directly rather than through its change along the seam, and
    // the ring cancels a parallax all seams share. An open row cancels nothing, so it keeps the
    // distances it measured.
    const long used_count = std::count(used.begin(), used.end(), true);
    const long solved_count = std::count(out.solved.begin(), out.solved.end(), true);
    if (chosen != &free_fit && one == used && used_count >= solved_count) {
        bool at_stitching = true;
        int slot = 0;
        for (size_t s = 0; s < seams.size(); ++s)
            if (one[s])
                at_stitching =
                    at_stitching && std::fabs(chosen->depth[size_t(slot++)] - frames[s].base_mm / rig->stitch_mm) <=
                                        settings.stitching_distance_deg * seam_pi / 180;
        if (at_stitching) {
            const parallax_fit& measured = *chosen;
            joint_solution flat = solve_at_stitching_distance(positions, seams, response, min_matches, settings, out);
            flat.summary.at_stitching_distance = true;
            slot = 0;
            for (size_t s = 0; s < seams.size(); ++s)
                if (one[s]) {
                    flat.seams[s].one_distance = true;
                    const double q = measured.depth[size_t(slot++)] / frames[s].base_mm;
                    flat.seams[s].distance_mm = q > 0 ? 1 / q : INFINITY;
                }
            return flat;
        }
    }

    out.summary = chosen->summary;
    for (int p = 1; p < positions; ++p) {
        const int u = net.unknown[size_t(p)];
        if (u < 0) continue;
        out.delta[size_t(p)] = chosen->x.segment<3>(3 * u);
        out.sigma_deg[size_t(p)] = chosen->sigma.segment<3>(3 * u);
    }
    int slot = 0;
    for (size_t s = 0; s < seams.size(); ++s) {
        seam_outcome& o = out.seams[s];
        o.kept = chosen->kept[s];
        o.rms_deg = chosen->rms[s];
        o.median_deg = chosen->median[s];
        o.one_distance = one[s];
        if (one[s]) {
            const double q = chosen->depth[size_t(slot++)] / frames[s].base_mm;
            o.distance_mm = q > 0 ? 1 / q : INFINITY;
        }
    }
    return out;
}

std::vector<std::string> drop_disagreeing_seams(int positions, std::vector<seam_data>& seams,
                                                const std::vector<double>& scatter_deg,
                                                const std::vector<Eigen::Matrix3d>& response, size_t min_matches,
                                                const seam_solve_settings& settings, const seam_rig& rig,
                                                joint_solution& solution) {
    std::vector<std::string> dropped(seams.size());
    auto fixed = [](double v) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << std::fixed << std::setprecision(4) << v;
        return out.str();
    };
    for (;;) {
        int worst = -1;
        double worst_ratio = 0;
        for (size_t s = 0; s < seams.size() && s < solution.seams.size() && s < scatter_deg.size(); ++s) {
            const seam_outcome& o = solution.seams[s];
            if (!o.used || !(scatter_deg[s] > 0)) continue;
            const double ratio = o.median_deg / scatter_deg[s];
            if (o.median_deg > settings.disagree_floor_deg && ratio > settings.disagree_scatter &&
                ratio > worst_ratio) {
                worst = int(s);
                worst_ratio = ratio;
            }
        }
        if (worst < 0) return dropped;
        dropped[size_t(worst)] = "residual " + fixed(solution.seams[size_t(worst)].median_deg) +
                                 " degree after the solve, far beyond its matches' scatter of " +
                                 fixed(scatter_deg[size_t(worst)]) + " degree";
        seams[size_t(worst)].matches.clear();
        solution = solve_seams(positions, seams, response, min_matches, settings, &rig);
    }
}

std::string uncertain_turn_reason(const std::vector<seam_data>& seams, const joint_solution& solution,
                                  const std::vector<Eigen::Matrix3d>& response, const seam_rig& rig, int pos,
                                  int camera, double widest_deg, double scale) {
    auto fixed = [](double v, int digits) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << std::fixed << std::setprecision(digits) << v;
        return out.str();
    };
    int fewest = -1, free_seam = -1;
    double distance_mm = NAN;
    const size_t count = std::min(seams.size(), solution.seams.size());
    for (size_t s = 0; s < count; ++s) {
        const seam_data& sd = seams[s];
        if (!solution.seams[s].used || (sd.pos_a != pos && sd.pos_b != pos)) continue;
        if (fewest < 0 || solution.seams[s].kept < solution.seams[size_t(fewest)].kept) fewest = int(s);
        if (solution.seams[s].one_distance || free_seam >= 0) continue;
        if (size_t(std::max(sd.pos_a, sd.pos_b)) >= rig.centres.size()) continue;
        const Eigen::Vector3d ca = rig.centres[size_t(sd.pos_a)], cb = rig.centres[size_t(sd.pos_b)];
        auto turn = [&](int p) {
            return size_t(p) < response.size() && size_t(p) < solution.delta.size()
                       ? Eigen::Vector3d(response[size_t(p)] * solution.delta[size_t(p)])
                       : Eigen::Vector3d::Zero();
        };
        const double d = seam_scene_distance(sd, ca, cb, turn(sd.pos_a), turn(sd.pos_b), rig.stitch_mm);
        // Beyond a hundred baselines the parallax along a seam is too small to be taken for a turn.
        if (!(d < 100 * (cb - ca).norm())) continue;
        free_seam = int(s);
        distance_mm = d;
    }
    const std::string by = " (uncertain by " + fixed(widest_deg, 3) + " degree)";
    const std::string who = "camera " + std::to_string(camera) + "'s turn";
    const bool larger = scale < 1.0;
    const int kept = fewest >= 0 ? solution.seams[size_t(fewest)].kept : 0;
    if (kept < seam_few_matches)
        return "too few matches to measure " + who + " (" + std::to_string(kept) + " on seam " +
               std::to_string(fewest) + ")" + by +
               (larger ? ": raise the scale" : ": tune on a scene with more detail at that seam");
    if (free_seam < 0)
        return "the matches scatter too much to measure " + who + " at seam " + std::to_string(fewest) + by +
               (larger ? ": raise the scale" : ": tune on a scene with sharper detail at that seam");
    return who + " cannot be told from the scene's depth at seam " + std::to_string(free_seam) +
           ", whose distance changes along it (the scene at " + fixed(distance_mm / 1000, 1) + " m)" + by +
           ": too near to measure; tune on a scene farther away";
}

double seam_scene_distance(const seam_data& seam, const Eigen::Vector3d& centre_a, const Eigen::Vector3d& centre_b,
                           const Eigen::Vector3d& turn_a, const Eigen::Vector3d& turn_b, double stitch_mm) {
    const Eigen::Vector3d w = centre_b - centre_a;
    if (seam.matches.empty() || !(w.norm() > 1e-9) || !(stitch_mm > 0)) return NAN;
    std::vector<double> inverse;
    inverse.reserve(seam.matches.size());
    for (const seam_match& m : seam.matches) {
        const Eigen::Vector3d a = m.a.normalized(), b = m.b.normalized();
        const Eigen::Vector3d ra = (stitch_mm * (a + turn_a.cross(a)) - centre_a).normalized();
        const Eigen::Vector3d rb = (stitch_mm * (b + turn_b.cross(b)) - centre_b).normalized();
        // The angle at which the rays meet, signed so that rays that meet in front count positive;
        // by the law of sines the distance along a's ray is |w| sin(angle at b) / sin(that angle).
        const Eigen::Vector3d plane = w.cross(ra);
        if (!(plane.norm() > 1e-12)) continue;
        const double meet = std::atan2(ra.cross(rb).dot(plane.normalized()), ra.dot(rb));
        const double at_b = std::sin(std::acos(std::clamp((-w).normalized().dot(rb), -1.0, 1.0)));
        if (!(at_b > 1e-6)) continue;
        // The inverse of the distance from the rig's origin where the rays meet in front; beyond
        // the baseline's reach (noise past infinity) the inverse along the ray, just below zero.
        const double q = std::sin(meet) / (w.norm() * at_b);
        inverse.push_back(q > 0 ? 1 / (centre_a + ra / q).norm() : q);
    }
    if (inverse.empty()) return NAN;
    const double q = median_of(inverse);
    return q > 0 ? 1 / q : INFINITY;
}

}  // namespace qvs
