#pragma once
// The desk calibration driver: first models from the job's camera details, the prior and tie terms,
// the frame sets, the pipeline and the calibration text.

#include "cost_terms.h"
#include "job_file.h"

#include <vector>

namespace qvs {
namespace calib {

// The nominal model of a camera: at the origin, axis along -z, picture centre in the middle.
camera_model initial_camera_model(const camera_info& info);
// Per-camera priors, then the ties of every later camera to the first of its lens group (fisheye first);
// without `ties`, the priors alone.
std::vector<cost_term> desk_cost_terms(const std::vector<camera_info>& cameras, bool ties = true);
// The lens groups that desk_cost_terms ties (fisheye first), each of two cameras or more, in rig order.
std::vector<std::vector<std::uint64_t>> tied_lens_groups(const std::vector<camera_info>& cameras);
std::vector<cal_frame_set> make_cal_frame_sets(const std::vector<calibration_set>& sets,
                                               const std::vector<camera_info>& cameras);

}  // namespace calib
}  // namespace qvs
