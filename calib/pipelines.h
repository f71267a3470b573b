/*
 * Entry points for the jobs the exports call, each returning a result_code: desk and production
 * calibration from calibration sets, with their QA reports; lookup tables and polynomials from a
 * saved calibration and its masks; an OSD picture from a source file; and a mask transform over
 * lists of paths.
 */
#pragma once
// The jobs behind the exports.

#include "job_file.h"
#include "qa_measures.h"
#include "result_codes.h"

#include <cstdint>
#include <vector>

namespace qvs {
namespace calib {

result_code run_cal(const char* output_filename, const std::vector<camera_info>& cameras,
                    const std::vector<calibration_set>& sets, qa_measures& qa);
result_code write_qa_report(const char* output_filename, int lens, qa_measures& qa, std::size_t camera_count);
result_code cal_prod(const char* output_calibration, const char* input_calibration,
                     const std::vector<calibration_set>& sets, float fixture_radius, double radius_tolerance_percent,
                     double centre_sigma, double position_sigma, prod_qa_measures& qa);
// Unlike write_qa_report, it reads the production measures as const and takes no output file name.
result_code write_prod_qa_report(const prod_qa_measures& qa, std::size_t camera_count);
result_code lut_from_calibration(const char* calibration_path, const char* mask_prefix, const char* output_prefix,
                                 float scale, int face_size, bool tarvel_format);
result_code poly_from_calibration(const char* calibration_path, const char* mask_prefix, const char* output_prefix,
                                  float scale, bool tarvel_format);
result_code create_osd(const char* source_path, const char* destination_path, int width, int height);
// count gives the length of both input_paths and output_paths.
result_code mask_transform(int count, const char* const* input_paths, const char* const* output_paths);

}  // namespace calib
}  // namespace qvs
