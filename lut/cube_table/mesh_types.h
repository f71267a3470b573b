#pragma once
// Shapes that pass between the table generation and the calibration models' mesh projection.

#include "cal.h"

#include <array>
#include <vector>

namespace qvs::lut {

constexpr int face_count = 6;
constexpr int face_samples = 256;  // rows and columns of one face block

// Six faces; each face is 256 rows, each row a 256 x 3 matrix of unit directions (one per column).
using cube_mesh = std::vector<point_block>;
// Six faces of 256 rows, each row a 256 x 2 matrix of pixel positions (x column, y column).
using mesh_pixels = std::vector<point_block>;
// -pitch, -yaw, -roll in degrees, then the x and y pixel offsets.
using mesh_adjust = std::array<double, 5>;

}  // namespace qvs::lut
