#pragma once
// Production calibration of one unit of a known rig design from one picture per sensor taken inside
// the spherical checker fixture: detection, matching, the pose search and the final bundle adjustment.

#include "camera_model.h"
#include "checker_features.h"
#include "pose_search.h"
#include "qa_measures.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <vector>

namespace qvs {
namespace calib {

// The processor count the pose search is sized by: the system's, or the one a test set (0 clears it).
unsigned prod_processor_count();
void set_prod_processor_count(unsigned processors);

Eigen::Matrix2Xd feature_positions(std::vector<checker_feature> features);

// Returns 0, 2 (a picture without features, no quad, no pair left to adjust), or the pose search's code.
// reference_models come back rotated by the search.
int run_prod_cal(prod_qa_measures& qa, std::vector<camera_model>& output_models, const std::vector<cv::Mat>& pictures,
                 std::vector<camera_model>& reference_models, const std::vector<camera_pair>& candidate_pairs,
                 double radius, double radius_tolerance_percent, double centre_sigma, double position_sigma);

}  // namespace calib
}  // namespace qvs
