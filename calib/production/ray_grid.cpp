/*
 * Builds, for one camera, a coarse lattice of points on the fixture sphere, then uses it to choose
 * which of the two sphere crossings of a pixel's line of sight that pixel sees. make_ray_grid
 * unprojects one pixel every grid_step, flood-fills the ray signs outward from the centre, and
 * intersects the rays with the sphere. intersect_fixture_sphere solves both crossings of each
 * pixel and keeps the one nearer its cell's grid point.
 */
#include "ray_grid.h"

#include "model_rotation.h"
#include "model_unprojection.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <utility>

namespace qvs {
namespace calib {

ray_grid make_ray_grid(const camera_model& model_in, int width, int height, double radius) {
    camera_model model = model_in;
    // Samples at 0, 32, 64 and so on, while still inside the picture: width 1920 gives 1919 / 32 +
    // 1 = 60 columns, the last at pixel 1888. A zero or negative size still gives one sample.
    const int nx = (std::max(width, 1) - 1) / grid_step + 1;
    const int ny = (std::max(height, 1) - 1) / grid_step + 1;
    const Eigen::Index count = static_cast<Eigen::Index>(nx) * ny;
    image_points pixels(count, 2);
    for (int ix = 0; ix < nx; ++ix)
        for (int iy = 0; iy < ny; ++iy) {
            Eigen::Index j = static_cast<Eigen::Index>(ix) * ny + iy;
            pixels(j, 0) = grid_step * ix;
            pixels(j, 1) = grid_step * iy;
        }
    world_points rays;
    model_unproject(rays, pixels, model);
    Eigen::Vector3d axis = unit_from_angles(model[A_th], model[A_ph]);
    auto at = [&](int ix, int iy) { return static_cast<Eigen::Index>(ix) * ny + iy; };

    // The start cell lies near the picture centre: (1920 + 31) / 64 = 30, which is pixel 960. Its
    // ray is turned to face along the A axis, so the whole grid inherits that sign.
    int cx = std::min((width + 31) / 64, nx - 1), cy = std::min((height + 31) / 64, ny - 1);
    if (rays.row(at(cx, cy)).dot(axis) < 0.0) rays.row(at(cx, cy)) *= -1.0;
    std::set<std::pair<int, int>> visited{{cx, cy}};
    struct walk {
        int ix, iy, fx, fy;
    };
    std::deque<walk> queue{{cx, cy - 1, cx, cy}, {cx - 1, cy, cx, cy}, {cx + 1, cy, cx, cy}, {cx, cy + 1, cx, cy}};
    while (!queue.empty()) {
        walk w = queue.front();
        queue.pop_front();
        if (w.ix < 0 || w.iy < 0 || w.ix >= nx || w.iy >= ny) continue;
        // Each cell is taken only once, from the first neighbour that reaches it, so the
        // breadth-first order decides whose sign it copies.
        if (!visited.insert({w.ix, w.iy}).second) continue;
        Eigen::Vector3d q = rays.row(at(w.ix, w.iy)).transpose(), p = rays.row(at(w.fx, w.fy)).transpose();
        // Flipped when it lies more than 90 degrees from the neighbour it was reached from,
        // because |p - q| > |p + q| exactly when p · q < 0.
        if ((p - q).norm() > (p + q).norm()) rays.row(at(w.ix, w.iy)) *= -1.0;
        queue.push_back({w.ix - 1, w.iy, w.ix, w.iy});
        queue.push_back({w.ix, w.iy - 1, w.ix, w.iy});
        queue.push_back({w.ix + 1, w.iy, w.ix, w.iy});
        queue.push_back({w.ix, w.iy + 1, w.ix, w.iy});
    }
    ray_grid grid;
    grid.points = intersect_rays_sphere(model_centre(model), rays, radius, false).transpose();
    grid.cell_rows = ny;
    grid.cell_columns = nx;
    return grid;
}

Eigen::Matrix3Xd intersect_fixture_sphere(const camera_model& model_in, const Eigen::Matrix2Xd& pixels,
                                          const ray_grid& grid, double radius) {
    camera_model model = model_in;
    const Eigen::Index n = pixels.cols();
    world_points rays;
    model_unproject(rays, pixels.transpose(), model);
    Eigen::Vector3d c = model_centre(model);
    Eigen::Matrix3Xd out(3, n);
    const double k = c.squaredNorm(), r2 = radius * radius;
    for (Eigen::Index j = 0; j < n; ++j) {
        // Cells outside the picture the grid was made for are clamped to its border.
        auto cell = [](double v, int cells) {
            double t = std::trunc(v / grid_step);
            // The negated test also sends NaN to cell 0; pixel 100 gives trunc(100 / 32) = 3.
            if (!(t >= 0.0)) return 0;
            return static_cast<int>(std::min<double>(t, cells - 1));
        };
        int ix = cell(pixels(0, j), grid.cell_columns), iy = cell(pixels(1, j), grid.cell_rows);
        Eigen::Vector3d ref = grid.points.col(static_cast<Eigen::Index>(ix) * grid.cell_rows + iy);
        Eigen::Vector3d d = rays.row(j).transpose();
        // Roots of |c + t d| = radius for unit d: t = -b ± sqrt(b² + r² - |c|²), which are real
        // whenever the centre lies inside the sphere.
        double b = c.dot(d), root = std::sqrt(b * b + r2 - k);
        Eigen::Vector3d far = c + (-b + root) * d, near = c + (-b - root) * d;
        // The crossing nearer the grid's point wins, so whichever sign the unprojection gave d
        // does not change the result.
        out.col(j) = (ref - near).norm() > (ref - far).norm() ? far : near;
    }
    return out;
}

}  // namespace calib
}  // namespace qvs
