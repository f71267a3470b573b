#pragma once
// The desk calibration pipeline: chessboard detection, per-camera lens calibration, relative camera
// placement and the full re-optimisation of all models and board poses.

#include "chessboard_detection.h"
#include "cost_terms.h"
#include "desk_options.h"
#include "job_file.h"
#include "lm_optimise.h"
#include "qa_measures.h"
#include "quality_reports.h"
#include "result_codes.h"

#include <cmath>
#include <vector>

namespace qvs {
namespace calib {

// The desk job's lens ties, for the check after every solve that they hold: the cost terms with the ties
// left out (the priors alone), and the groups whose later cameras are tied to the first.
struct lens_tie_release {
    std::vector<cost_term> untied_terms;
    std::vector<std::vector<std::uint64_t>> groups;
};

// Returns ok with out_rig holding the optimised rig, or failure after a line saying why nothing trustworthy
// could be calibrated (no board found anywhere, a camera in no group, a camera sharing no view with the
// rest of the rig); out_rig is then left empty.
// Given `bounds`, a fit past them is tried again with the pictures of each two-camera set that holds the
// worst camera exchanged; when one such trial keeps to the bounds, the result is pictures_exchanged with
// the calibration as the pictures stand in out_rig and qa, and the verdict in qa names the cameras.
// Given `bounds`, every calibration is also solved again with the detections of each two single-camera sets
// of two like cameras exchanged; a trial that fits clearly better makes the result pictures_exchanged the
// same way, naming the two cameras and sets.
// Given `ties`, the calibration is then solved again from its end with the ties released; where that fits
// the boards better than the noise allows, the lenses differ beyond the ties: the released solve is the
// result when each tied camera's own views fix its lens (released_rig_spread), and lenses_differ with the tied
// solve where they do not. qa.lens_ties says what the check found.
[[nodiscard]] result_code model_calibration(qa_measures& qa, model_rig& out_rig,
                                            const std::vector<cal_frame_set>& frame_sets, const model_rig& initial_rig,
                                            const std::vector<cost_term>& cost_terms,
                                            const fit_bounds* bounds = nullptr, const lens_tie_release* ties = nullptr);

// Steps 2 to 4 and the QA summary on detections already made (Step 1), one list per frame set. Given
// `final_fit`, it receives the summary of Step 4's bundle adjustment.
[[nodiscard]] result_code calibrate_detections(qa_measures& qa, model_rig& out_rig,
                                               const std::vector<cal_frame_set>& frame_sets,
                                               const std::vector<set_detections>& detections,
                                               const model_rig& initial_rig, const std::vector<cost_term>& cost_terms,
                                               lm_summary* final_fit = nullptr);

// The check that the lens ties hold (model_calibration runs it given its ties), on the calibration as the
// tied solve left it in out_rig and qa, `tied_fit` its last adjustment: that adjustment run again from there
// with the ties released. Ties that hold leave everything as it is but the check's line in qa.lens_ties;
// released, out_rig and qa are the released solve's; lenses_differ leaves the tied solve with the verdict.
[[nodiscard]] result_code check_lens_ties(qa_measures& qa, model_rig& out_rig,
                                          const std::vector<cal_frame_set>& frame_sets,
                                          const std::vector<set_detections>& detections, const lm_summary& tied_fit,
                                          const lens_tie_release& ties);

// Step 4 alone from `start_rig`, the views posed anew for it, and the QA summary per set, quietly; the
// adjusted groups go to out_groups.
[[nodiscard]] lm_summary refine_detections(qa_measures& qa, model_rig& out_rig,
                                           std::vector<observation_group>& out_groups,
                                           const std::vector<cal_frame_set>& frame_sets,
                                           const std::vector<set_detections>& detections, const model_rig& start_rig,
                                           const std::vector<cost_term>& cost_terms);

// The check that the lens ties hold, judged on what the tied and the released solves left: the released
// solve lowers the sum of squares by `ratio` times the residuals' variance, against `released` ties (eight
// per tied camera).
struct lens_tie_judgement {
    double ratio = 0.0;
    int released = 0;
    bool hold = true;
};
// How far beyond the noise the released ties may fit before they are taken not to hold.
inline double lens_tie_tolerance(int released) { return released + 10.0 * std::sqrt(2.0 * released); }
// How closely the views must fix each tied camera's lens and the turns between cameras (released_rig_spread,
// lens_ties.h) for the released solve to be the calibration.
constexpr double lens_spread_limit_px = 0.1;
constexpr double turn_spread_limit_deg = 0.01;
lens_tie_judgement judge_lens_ties(double tied_sum, double released_sum, std::int32_t points, int tied_cameras);

}  // namespace calib
}  // namespace qvs
