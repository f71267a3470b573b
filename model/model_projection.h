#pragma once
// Forward projection of world points to the pixels of one sensor, optionally with the
// partial derivatives of the pixels by model parameter and pose key.

#include "camera_model.h"
#include "keyed_default_map.h"

#include <map>

namespace qvs {

using derivative_map = keyed_default_map<int, Eigen::VectorXd>;

// Projects `points` (moved first by the pose rodrigues(rotation), translation) through
// `cam_model`, which gains any missing key C_0..L as 0.0. Without derivatives the field
// angle and radius are held at the model's limits; with derivatives they are not, and
// d_image_x / d_image_y are replaced by the derivatives for the keys of `wanted_keys`
// (always 5, 6, 7 in x and 8, 9, 10 in y). Without derivatives the maps are left as passed.
void model_project(Eigen::VectorXd& image_x, Eigen::VectorXd& image_y, derivative_map& d_image_x,
                   derivative_map& d_image_y, const Eigen::MatrixX3d& points, camera_model& cam_model,
                   const Eigen::Vector3d& rotation, const Eigen::Vector3d& translation, const bool& want_derivatives,
                   const std::map<int, int>& wanted_keys);

// Point i of the result is v x m_i.
Eigen::MatrixX3d cross_with_columns(const Eigen::Vector3d& v, const Eigen::MatrixX3d& M);

}  // namespace qvs
