/*
 * Rig-wide totals come first, then per-entry vectors and nested per-entry lists. Every member
 * starts at zero or empty, so a record nobody filled reads as zero counts, errors and distances.
 */
#pragma once
// Quality record of a desk calibration: reprojection errors, matched counts and board distances.

#include <cstdint>
#include <limits>
#include <vector>

namespace qvs {
namespace calib {

struct qa_measures {
    std::int32_t full_view_count = 0;
    double max_error = 0.0;
    double mean_error = 0.0;
    std::int32_t matched_count = 0;
    double min_view_distance = 0.0;
    double max_view_distance = 0.0;
    double total_dist_ratio = 0.0;
    double min_dist_ratio = 0.0;
    // Nothing in the record ties the lengths of these vectors to one another.
    std::vector<std::int32_t> entry_full_view_counts;
    std::vector<std::int32_t> entry_matched_counts;
    std::vector<double> entry_max_errors;
    std::vector<double> entry_mean_errors;
    std::vector<double> entry_min_view_distances;
    std::vector<double> entry_max_view_distances;
    std::vector<std::vector<double>> entry_view_distances;
    std::vector<std::vector<bool>> entry_view_flags;
    std::vector<std::vector<std::uint64_t>> entry_cameras;
};

}  // namespace calib
}  // namespace qvs
