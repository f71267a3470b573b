#pragma once
// The bundle adjustment's options of the desk calibration, the one home of its settings.

#include "lm_optimise.h"

namespace qvs {
namespace calib {

// The bundle adjustment's options in every step of the pipeline: re-weighting from Step 3 on.
lm_options desk_lm_options(bool reweight_outliers);

}  // namespace calib
}  // namespace qvs
