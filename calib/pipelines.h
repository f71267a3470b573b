#pragma once
// The jobs behind the exports.

#include "job_file.h"
#include "qa_measures.h"

#include <cstdint>
#include <vector>

namespace qvs {
namespace calib {

int run_cal(const char* output_filename, const std::vector<camera_info>& cameras,
            const std::vector<calibration_set>& sets, qa_measures& qa);
int write_qa_report(const char* output_filename, int lens, qa_measures& qa, std::size_t camera_count);
int cal_prod(const char* output_calibration, const char* input_calibration, const std::vector<calibration_set>& sets,
             float fixture_radius, double radius_tolerance_percent, double centre_sigma, double position_sigma,
             prod_qa_measures& qa);
int write_prod_qa_report(const prod_qa_measures& qa, std::size_t camera_count);
int lut_from_calibration(const char* calibration_path, const char* mask_prefix, const char* output_prefix, float scale,
                         int face_size, bool tarvel_format);
int poly_from_calibration(const char* calibration_path, const char* mask_prefix, const char* output_prefix,
                          float scale, bool tarvel_format);
int create_osd(const char* source_path, const char* destination_path, int width, int height);
int mask_transform(int count, const char* const* input_paths, const char* const* output_paths);

}  // namespace calib
}  // namespace qvs
