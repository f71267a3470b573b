#pragma once
// Production calibration of one unit of a known rig design from one picture per sensor taken inside
// the spherical checker fixture: detection, matching, the pose search and the final bundle adjustment.

#include "camera_model.h"
#include "checker_features.h"
#include "checker_quads.h"
#include "pose_search.h"
#include "qa_measures.h"
#include "result_codes.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace qvs {
namespace calib {

// The processor count the pose search is sized by: the system's, or the one a test set (0 clears it).
unsigned prod_processor_count();
void set_prod_processor_count(unsigned processors);
// The pose search's seed offset (pose_search_task::seed_offset): 0, or the one a test set.
std::uint32_t prod_pose_seed_offset();
void set_prod_pose_seed_offset(std::uint32_t offset);

// What the pictures give before the pose search: features per camera, their quads' classes, their
// points on the fixture sphere, the median quad edge, and the quad and point matches of each pair.
struct prod_detection {
    std::vector<std::vector<checker_feature>> features;
    std::vector<quad_classes> classes;
    std::vector<Eigen::Matrix2Xd> positions;
    std::vector<Eigen::Matrix3Xd> fixture;
    double median_edge = 0.0;
    keyed_default_map<camera_pair, std::vector<quad_match>> pair_quad_matches;
    keyed_default_map<camera_pair, match_set> pair_matches;
    keyed_default_map<camera_pair, pair_point_set> pair_point_sets;
    overlap_graph graph;

    pose_search_task task(const std::vector<camera_pair>& candidate_pairs) const {
        return {fixture.size(),    graph,           candidate_pairs,        pair_matches, fixture, median_edge,
                pair_quad_matches, pair_point_sets, prod_pose_seed_offset()};
    }
};

// Steps up to the pose search, with their debug pictures: ok, or no_features when a picture has no feature
// or no picture has a quad.
[[nodiscard]] result_code detect_and_match(prod_detection& detection, const std::vector<cv::Mat>& pictures,
                                           const std::vector<camera_model>& models,
                                           const std::vector<camera_pair>& candidate_pairs, double radius);

Eigen::Matrix2Xd feature_positions(std::vector<checker_feature> features);

// What a run measures besides the calibration it solves.
enum class prod_measures {
    // The quality record and the checks of the fixture: its radius, the unit's offset and the sensors'
    // places, each a few more refinements.
    all,
    // The quality record without the checks of the fixture.
    quality,
    // The fit alone (qa.places.fixed_sum and qa.places.residual_count, nothing else of qa): all that a
    // solve with pictures exchanged on trial is compared by.
    fit_only,
};

// Returns ok, no_features (a picture without features, no quad, no pair left to adjust), or the pose
// search's code.
// reference_models come back rotated by the search. `rated_half_field_deg` (per sensor, degrees off its axis: half its
// lens's rated field) tells the fixture's check which corners lie beyond the rated field; without it none do.
[[nodiscard]] result_code run_prod_cal(prod_qa_measures& qa, std::vector<camera_model>& output_models,
                                       const std::vector<cv::Mat>& pictures,
                                       std::vector<camera_model>& reference_models,
                                       const std::vector<camera_pair>& candidate_pairs, double radius,
                                       double radius_tolerance_percent, double centre_sigma, double position_sigma,
                                       prod_measures measures, const std::vector<double>& rated_half_field_deg = {});

}  // namespace calib
}  // namespace qvs
