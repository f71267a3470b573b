#pragma once
// The desk calibration pipeline: chessboard detection, per-camera lens calibration, relative camera
// placement and the full re-optimisation of all models and board poses.

#include "chessboard_detection.h"
#include "cost_terms.h"
#include "job_file.h"
#include "lm_optimise.h"
#include "qa_measures.h"
#include "quality_reports.h"
#include "result_codes.h"

#include <vector>

namespace qvs {
namespace calib {

// The bundle adjustment's options in every step of the pipeline: re-weighting from Step 3 on.
lm_options desk_lm_options(bool reweight_outliers);

// Returns ok with out_rig holding the optimised rig, or failure after a line saying why nothing trustworthy
// could be calibrated (no board found anywhere, a camera in no group, a camera sharing no view with the
// rest of the rig); out_rig is then left empty.
// Given `bounds`, a fit past them is tried again with the pictures of each two-camera set that holds the
// worst camera exchanged; when one such trial keeps to the bounds, the result is pictures_exchanged with
// the calibration as the pictures stand in out_rig and qa, and the verdict in qa names the cameras.
// Given `bounds`, every calibration is also solved again with the detections of each two single-camera sets
// of two like cameras exchanged; a trial that fits clearly better makes the result pictures_exchanged the
// same way, naming the two cameras and sets.
[[nodiscard]] result_code model_calibration(qa_measures& qa, model_rig& out_rig,
                                            const std::vector<cal_frame_set>& frame_sets, const model_rig& initial_rig,
                                            const std::vector<cost_term>& cost_terms,
                                            const fit_bounds* bounds = nullptr);

// Steps 2 to 4 and the QA summary on detections already made (Step 1), one list per frame set. Given
// `final_fit`, it receives the summary of Step 4's bundle adjustment.
[[nodiscard]] result_code calibrate_detections(qa_measures& qa, model_rig& out_rig,
                                               const std::vector<cal_frame_set>& frame_sets,
                                               const std::vector<set_detections>& detections,
                                               const model_rig& initial_rig, const std::vector<cost_term>& cost_terms,
                                               lm_summary* final_fit = nullptr);

}  // namespace calib
}  // namespace qvs
