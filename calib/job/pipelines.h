#pragma once
// The jobs behind the exports.

#include "job_file.h"
#include "qa_measures.h"
#include "quality_reports.h"
#include "result_codes.h"

#include <cstdint>
#include <vector>

namespace qvs {
namespace calib {

// A desk job from its file: refuses rigs outside 2..8 cameras (a file it could not read included),
// calibrates, and after a calibration writes the reports beside the output. `calibrated` says whether
// the calibration ran (and so filled `qa`), whatever its result.
[[nodiscard]] result_code run_cal_job(const char* job_file, qa_measures& qa, bool& calibrated);
// A production job on one picture per camera, camera i in image_paths[i]; writes the report after a
// calibration, one that cannot be trusted included.
[[nodiscard]] result_code run_cal_prod_job(unsigned count, const char* input_calibration,
                                           const char* output_calibration, float fixture_radius,
                                           const char* const* image_paths, prod_qa_measures& qa);

// With `bounds`, a poor fit is checked for the pictures of a pair set's cameras exchanged.
[[nodiscard]] result_code run_cal(const char* output_filename, const std::vector<camera_info>& cameras,
                                  const std::vector<calibration_set>& sets, qa_measures& qa,
                                  const fit_bounds* bounds = nullptr);
// Writes the desk report from a record whose figures measure_desk_report (quality_reports.h) has taken.
[[nodiscard]] result_code write_qa_report(const char* output_filename, const qa_measures& qa,
                                          const desk_report_figures& figures, std::size_t camera_count);
// Whether a production job checks its fixture and pictures (the radius, the unit's offset, exchanged pictures)
// after the calibration is written; without, it is judged on its fit alone, as a measure of what the checks cost.
enum class prod_checks { run, skip };
[[nodiscard]] result_code cal_prod(const char* output_calibration, const char* input_calibration,
                                   const std::vector<calibration_set>& sets, float fixture_radius,
                                   double radius_tolerance_percent, double centre_sigma, double position_sigma,
                                   prod_qa_measures& qa, const fit_bounds& bounds = {},
                                   prod_checks checks = prod_checks::run);
[[nodiscard]] result_code write_prod_qa_report(const prod_qa_measures& qa, std::size_t camera_count);
[[nodiscard]] result_code lut_from_calibration(const char* calibration_path, const char* mask_prefix,
                                               const char* output_prefix, float scale, int face_size,
                                               bool tarvel_format);
[[nodiscard]] result_code poly_from_calibration(const char* calibration_path, const char* mask_prefix,
                                                const char* output_prefix, float scale, bool tarvel_format);
[[nodiscard]] result_code create_osd(const char* source_path, const char* destination_path, int width, int height);
[[nodiscard]] result_code mask_transform(int count, const char* const* input_paths, const char* const* output_paths);

}  // namespace calib
}  // namespace qvs
