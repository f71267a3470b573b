#pragma once
// Coarse per-camera grids of fixture-sphere points with consistent ray signs, and the choice between
// the two sphere intersections of any pixel's line of sight.

#include "camera_model.h"

#include <cstdint>

namespace qvs {
namespace calib {

constexpr int grid_step = 32;

struct ray_grid {
    Eigen::Matrix3Xd points;  // one column per cell, column ix * cell_rows + iy
    std::int32_t cell_rows = 0;
    std::int32_t cell_columns = 0;
};

ray_grid make_ray_grid(const camera_model& model, int width, int height, double radius);

// pixels: 2 x N (row 0 x, row 1 y); result 3 x N. Pixels outside the grid's picture use the nearest cell.
Eigen::Matrix3Xd intersect_fixture_sphere(const camera_model& model, const Eigen::Matrix2Xd& pixels,
                                          const ray_grid& grid, double radius);

}  // namespace calib
}  // namespace qvs
