// Geometry and solve of the joint fine tuning: canvas positions to directions, the rotation a
// fine-tuning angle gives a table, and the robust fit of every sensor's rotation at once.
#include "joint_fine_tuning.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qvs {

namespace {
constexpr double seam_pi = 3.141592653589793;

// Two unit vectors spanning the plane perpendicular to d.
void tangent_basis(const Eigen::Vector3d& d, Eigen::Vector3d& e1, Eigen::Vector3d& e2) {
    const Eigen::Vector3d helper = std::fabs(d.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
    e1 = d.cross(helper).normalized();
    e2 = d.cross(e1);
}

struct table_sampler {
    const uint64_t* table;
    double half_size;
    std::vector<face_uv> at;
    std::vector<lut_sample> out;

    // Samples the table at every direction of dirs the way the stitch model reads it.
    const std::vector<lut_sample>& operator()(const std::vector<Eigen::Vector3d>& dirs) {
        at.resize(dirs.size());
        for (size_t i = 0; i < dirs.size(); ++i)
            at[i] = direction_to_face(dirs[i].x(), dirs[i].y(), dirs[i].z(), 256, half_size, 128);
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
    g.projection = config.prj_mode;
    g.width = config.dst_width;
    g.height = config.dst_height;
    g.centre_x = params.centre_x / 131072.0;
    g.centre_y = params.centre_y / 131072.0;
    g.size_x = params.size_x;
    g.size_y = params.size_y;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g.rotation(i, j) = params.rotation[3 * i + j] / 1073741824.0;
    g.wraps = config.fov_x == 36000 && (config.prj_mode == 0 || config.prj_mode == 2);
    return g;
}

Eigen::Vector3d canvas_geometry::direction(double x, double y) const {
    Eigen::Vector3d p;
    if (projection == 1) {
        p = Eigen::Vector3d((x - centre_x) / size_x, -(y - centre_y) / size_y, -1);
    } else {
        const double lon = (x - centre_x) * seam_pi / size_x;
        double ra, rb;
        if (projection == 0) {
            const double lat = (y - centre_y) * seam_pi / (2 * size_y);
            ra = std::sin(lat);
            rb = std::cos(lat);
        } else {
            ra = (y - centre_y) / size_y;
            rb = 1;
        }
        p = Eigen::Vector3d(rb * std::sin(lon), -ra, -rb * std::cos(lon));
    }
    return (rotation * p).normalized();
}

double canvas_geometry::column(const Eigen::Vector3d& d) const {
    const Eigen::Vector3d p = rotation.transpose() * d;
    if (projection == 1) return centre_x + p.x() / std::max(1e-9, -p.z()) * size_x;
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

joint_solution solve_seams(int positions, const std::vector<seam_data>& seams,
                           const std::vector<Eigen::Matrix3d>& response, size_t min_matches) {
    joint_solution out;
    out.delta.assign(size_t(std::max(positions, 0)), Eigen::Vector3d::Zero());
    out.solved.assign(out.delta.size(), false);
    out.seams.assign(seams.size(), seam_outcome{});
    if (positions <= 0) return out;

    // Positions joined to position 0 through seams with enough matches.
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
    std::vector<int> unknown(size_t(positions), -1);
    int count = 0;
    out.solved[0] = true;
    for (int p = 1; p < positions; ++p)
        if (root(p) == root(0) && size_t(p) < response.size()) {
            unknown[size_t(p)] = count++;
            out.solved[size_t(p)] = true;
        }
    for (size_t s = 0; s < seams.size(); ++s)
        out.seams[s].used = valid(seams[s]) && out.solved[size_t(seams[s].pos_a)] && out.solved[size_t(seams[s].pos_b)];

    // Every match as two rows: its disagreement along two tangents, and how each end's angles
    // change it (a small turn w of an end moves its direction d by w x d).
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
    // Huber threshold from the residuals' own spread, never below 0.002 degree so that a
    // near-perfect fit does not treat every match as an outlier.
    const double floor_threshold = 0.002 * seam_pi / 180;
    double threshold = 0;
    if (size > 0 && !rows.empty()) {
        std::vector<double> weight(rows.size(), 1.0);
        for (int iteration = 0; iteration < 12; ++iteration) {
            Eigen::MatrixXd normal = Eigen::MatrixXd::Zero(size, size);
            Eigen::VectorXd rhs = Eigen::VectorXd::Zero(size);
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
                        normal.block<3, 3>(3 * idx[p], 3 * idx[q]) += w * jac[p]->transpose() * *jac[q];
                    }
                }
            }
            // A whisper of damping keeps an ill-seen axis (a sensor at the end of an open
            // panorama) from running away; it is far below what the matches pin down.
            normal.diagonal().array() += 1e-9 * std::max(1e-30, normal.diagonal().mean());
            x = normal.ldlt().solve(rhs);
            if (!x.allFinite()) x.setZero();
            evaluate();
            threshold = std::max(floor_threshold, 1.345 * 1.4826 * median_of(residual));
            for (size_t i = 0; i < rows.size(); ++i)
                weight[i] = residual[i] <= threshold ? 1.0 : threshold / residual[i];
        }
    } else {
        evaluate();
        threshold = std::max(floor_threshold, 1.345 * 1.4826 * median_of(residual));
    }

    // Inliers: within three Huber thresholds of the fit.
    std::vector<double> sum(seams.size(), 0.0);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (residual[i] > 3 * threshold) continue;
        seam_outcome& o = out.seams[rows[i].seam];
        ++o.kept;
        sum[rows[i].seam] += residual[i] * residual[i];
    }
    for (size_t s = 0; s < seams.size(); ++s)
        if (out.seams[s].kept > 0) out.seams[s].rms_deg = std::sqrt(sum[s] / out.seams[s].kept) * 180 / seam_pi;
    for (int p = 1; p < positions; ++p)
        if (unknown[size_t(p)] >= 0) out.delta[size_t(p)] = x.segment<3>(3 * unknown[size_t(p)]);
    return out;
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
