#pragma once
// How closely the board views fix a released calibration, for the check that the desk job's lens ties
// hold: the spread of each camera's lens and of the turns between cameras, from the information the
// corners hold.

#include "cost_terms.h"
#include "lm_optimise.h"

#include <cstdint>
#include <vector>

namespace qvs {
namespace calib {

struct rig_spread {
    // Per camera, pixels: the RMS over its seen corners of the standard deviation of their projection
    // through its model, the sight lines held, less what a turn of the whole camera undoes (a turn the
    // rest of the rig does not see is no error of its sight lines).
    std::vector<double> camera_px;
    // The largest standard deviation of the turn between two cameras that saw a board together, degrees.
    double turn_deg = 0.0;
    std::uint64_t turn_first = 0, turn_second = 0;
};

// The spread of the calibration `rig` that the board views of `groups` (as adjusted, with their poses) and
// the distortion priors leave, for residuals of the given variance (pixels squared), with the parameters
// of `camera_parameters` free (the bundle adjustment's lists). Directions the views leave free altogether
// (the rig's own frame) do not count.
rig_spread released_rig_spread(const model_rig& rig, const std::vector<std::vector<int>>& camera_parameters,
                               const std::vector<observation_group>& groups, double variance);

}  // namespace calib
}  // namespace qvs
