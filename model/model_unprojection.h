#pragma once
// Inverse of model_project: image points of one sensor to unit rays in world orientation.

#include "camera_model.h"

namespace qvs {

// One unit ray per image point (N x 2 in, N x 3 into `rays`, resized only when its row count differs,
// so a caller that keeps it allocates once). The sensor centre is not used; the model gains any missing
// key C_0..L as 0.0.
void model_unproject(world_points& rays, const image_points& points, camera_model& model);

}  // namespace qvs
