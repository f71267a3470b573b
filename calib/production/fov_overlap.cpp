/*
 * Decides whether two cameras can see common directions. Picture points along the border are
 * unprojected to rays and joined into great-circle arcs: a closed border polygon, or spokes from
 * the centre ray. fov_overlap then reports whether one camera's border arcs cross the other
 * camera's spokes. Each arc_set keeps its starts, normals and lengths in step by column, as
 * set_arcs fills them.
 */
#include "fov_overlap.h"

#include "model_unprojection.h"

#include <algorithm>
#include <cmath>

namespace qvs {
namespace calib {

namespace {

Eigen::Matrix3Xd unproject_columns(const Eigen::Matrix2Xd& pixels, const camera_model& model_in) {
    camera_model model = model_in;
    image_points p = pixels.transpose();
    world_points rays;
    model_unproject(rays, p, model);
    return rays.transpose();
}

// A NaN stays NaN, so degenerate geometry never passes a comparison.
double clamped_acos(double c) {
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return std::acos(c);
}

}  // namespace

Eigen::Matrix2Xd fov_border_samples(int width, int height, bool elliptic) {
    Eigen::Matrix2Xd s(2, fov_arc_count);
    const double w = width, h = height;
    if (elliptic) {
        // 32 angles from 0 to 7 pi / 4 in 31 steps: the closing arc spans 45 degrees.
        for (int j = 0; j < fov_arc_count; ++j) {
            double t = j * (7.0 * pi / 4.0) / 31.0;
            s(0, j) = w * 0.5 * (std::sin(t) + 1.0);
            s(1, j) = h * 0.5 * (std::cos(t) + 1.0);
        }
        return s;
    }
    // Each side takes 8 samples, starting at its corner and stopping one integer eighth before the
    // next corner. At 1920 x 1080 the top runs x = 0, 240, ..., 1680 and the right runs y = 0,
    // 135, ..., 945. The bottom runs x = 1920 down to 240 and the left runs y = 1080 down to 135.
    const double q = width - width / 8, r = height - height / 8;
    const double w8 = width / 8, h8 = height / 8;
    for (int k = 0; k < 8; ++k) {
        s.col(k) << k * q / 7.0, 0.0;
        s.col(8 + k) << w, k * r / 7.0;
        s.col(16 + k) << w - k * (w - w8) / 7.0, h;
        s.col(24 + k) << 0.0, h - k * (h - h8) / 7.0;
    }
    return s;
}

void set_arcs(arc_set& out, const Eigen::Matrix3Xd& starts, const Eigen::Matrix3Xd& ends) {
    const Eigen::Index n = starts.cols();
    out.starts = starts;
    out.normals.resize(3, n);
    out.lengths.resize(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        out.normals.col(k) = starts.col(k).cross(ends.col(k));
        // This is the angle between start and end, which gives radians only for unit rays;
        // clamping keeps rounding just past 1 from turning into NaN.
        out.lengths[k] = clamped_acos(starts.col(k).dot(ends.col(k)));
    }
}

void fov_border(arc_set& out, const camera_model& model, int width, int height, bool elliptic) {
    Eigen::Matrix3Xd d = unproject_columns(fov_border_samples(width, height, elliptic), model);
    Eigen::Matrix3Xd ends(3, d.cols());
    // Each arc ends at the next sample and the last wraps to the first, so the 32 arcs close the
    // border.
    for (Eigen::Index k = 0; k < d.cols(); ++k) ends.col(k) = d.col((k + 1) % d.cols());
    set_arcs(out, d, ends);
}

void fov_spokes(arc_set& out, const camera_model& model, int width, int height, bool elliptic) {
    Eigen::Matrix3Xd d = unproject_columns(fov_border_samples(width, height, elliptic), model);
    Eigen::Matrix2Xd centre(2, fov_arc_count);
    centre.row(0).setConstant(width * 0.5);
    centre.row(1).setConstant(height * 0.5);
    // All spokes start at the ray through the picture's centre and end at one border sample each.
    set_arcs(out, unproject_columns(centre, model), d);
}

bool arc_meets_set(const Eigen::Vector3d& a, const Eigen::Vector3d& n, double length, const arc_set& set) {
    for (Eigen::Index j = 0; j < set.starts.cols(); ++j) {
        // The two great circles meet at e and -e; parallel circles give NaN, which never compares true.
        Eigen::Vector3d e = n.cross(set.normals.col(j).eval());
        e /= e.norm();
        const double ae = a.dot(e), be = set.starts.col(j).dot(e), lj = set.lengths[j];
        // u and v give the angle from each arc's start to e as a fraction of that arc's length. A
        // crossing counts only strictly inside both arcs, so merely touching at an endpoint is not
        // enough.
        const double u = clamped_acos(ae) / length, v = clamped_acos(be) / lj;
        const double u2 = clamped_acos(-ae) / length, v2 = clamped_acos(-be) / lj;
        if ((0 < u && u < 1 && 0 < v && v < 1) || (0 < u2 && u2 < 1 && 0 < v2 && v2 < 1)) return true;
    }
    return false;
}

bool fov_overlap(const arc_set& border, const arc_set& spokes) {
    // Each border arc is tested against every spoke; with 32-arc sets this bound is 32.
    const Eigen::Index n = std::min(spokes.starts.cols(), border.starts.cols());
    for (Eigen::Index i = 0; i < n; ++i)
        if (arc_meets_set(border.starts.col(i), border.normals.col(i), border.lengths[i], spokes)) return true;
    return false;
}

}  // namespace calib
}  // namespace qvs
