#pragma once
// Quality records of the desk and the production calibration: reprojection errors, matched counts,
// board distances and fixture point radii.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qvs {
namespace calib {

// A corner of one view that lies far off the fit where its neighbours on the board fit: a corner the detector
// misplaced (a vignetted or soiled patch of the picture), left out of the judgement of the fit.
struct stray_corner {
    std::uint64_t camera = 0;  // rig index
    std::string set;           // the calibration set's prefix
    long frame = 0;            // frame index in the set
    std::size_t corner = 0;    // board corner, detector order
    double x = 0.0, y = 0.0;   // where it was detected, pixels
    double error = 0.0;        // its reprojection error, pixels
    double neighbours = 0.0;   // the largest error among its board neighbours, pixels
};

struct qa_measures {
    std::int32_t full_view_count = 0;
    double max_error = 0.0;
    double mean_error = 0.0;
    std::int32_t matched_count = 0;
    double min_view_distance = 0.0;
    double max_view_distance = 0.0;
    double total_dist_ratio = 0.0;
    double min_dist_ratio = 0.0;
    std::vector<std::int32_t> entry_full_view_counts;
    std::vector<std::int32_t> entry_matched_counts;
    std::vector<double> entry_max_errors;
    std::vector<double> entry_mean_errors;
    std::vector<double> entry_min_view_distances;
    std::vector<double> entry_max_view_distances;
    std::vector<std::vector<double>> entry_view_distances;
    std::vector<std::vector<bool>> entry_view_flags;
    std::vector<std::vector<std::uint64_t>> entry_cameras;
    // Per camera of the rig, as the entries weigh them (-1 for a camera without a view).
    std::vector<double> camera_mean_errors;
    std::vector<double> camera_max_errors;
    // Desk only: the stray corners of the last fit, and per camera its typical corner error (the median) and
    // its average and largest reprojection error over the other corners, unweighted (-1 for a camera without
    // a view).
    std::vector<stray_corner> stray_corners;
    std::vector<double> camera_typical_errors;
    std::vector<double> camera_mean_errors_without_strays;
    std::vector<double> camera_max_errors_without_strays;
    std::string verdict;  // the report's verdict line, once the fit has been judged
    // The report's line on the lens ties of the job (desk): whether they hold, were released or do not
    // hold; empty where nothing is tied.
    std::string lens_ties;
};

// The production refinement's fit as solved, and again with every sensor's centre free: how far the
// overlaps' parallax puts each sensor from its design place (calib/production/exchange_check.h).
struct sensor_places {
    double fixed_sum = 0.0;           // sum of squares of the refinement as solved, pixels squared
    double free_sum = 0.0;            // the same with the centres free
    std::int64_t residual_count = 0;  // point residuals, two per observation
    // Per sensor: its centre's distance from its design place, less the unit's shift as a whole (mm).
    std::vector<double> moves_mm;
};

// Quality record of a production calibration against the spherical fixture. Created zeroed with empty
// lists; the production pipeline fills it only when it completes.
struct prod_qa_measures {
    double min_point_radius = 0.0;
    double max_point_radius = 0.0;
    double max_reprojection_error = 0.0;
    double mean_reprojection_error = 0.0;
    std::int32_t matched_point_count = 0;
    double mean_feature_delta = 0.0;  // in checker squares
    double max_feature_delta = 0.0;
    std::vector<std::int32_t> pair_matched_count;  // per observation group (camera pair with matches)
    std::vector<double> pair_min_point_radius;
    std::vector<double> pair_max_point_radius;
    std::vector<double> pair_max_reprojection_error;
    std::vector<double> pair_mean_reprojection_error;
    std::vector<double> camera_mean_feature_delta;  // per camera
    std::vector<double> camera_max_feature_delta;
    // The fixture's radius as the matches place it (millimetres; NaN where the data do not place it).
    double estimated_radius = std::numeric_limits<double>::quiet_NaN();
    double radius_standard_error = std::numeric_limits<double>::quiet_NaN();  // millimetres, from the data's scatter
    // The unit's offset from the fixture's centre as the matches place it (millimetres, the calibration's
    // axes), and its standard error along that offset (from the data's own scatter); NaN where the data do not
    // place it.
    std::array<double, 3> estimated_unit_offset{std::numeric_limits<double>::quiet_NaN(),
                                                std::numeric_limits<double>::quiet_NaN(),
                                                std::numeric_limits<double>::quiet_NaN()};
    double unit_offset_standard_error = std::numeric_limits<double>::quiet_NaN();
    // The variance of the offset's error across that offset (millimetres squared, both axes): the errors across
    // lengthen the distance estimated whatever it is, a centred unit's most.
    double unit_offset_across_variance = 0.0;
    // The offset's whole covariance (millimetres squared, row by row), NaN where the data do not place it.
    std::array<double, 9> unit_offset_covariance{
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> camera_mean_reprojection_error;  // per camera
    std::vector<double> camera_max_reprojection_error;
    std::string verdict;  // the report's verdict line, once the calibration has been judged
    sensor_places places;
};

// Bounds on the reprojection error of a calibration fit to be trusted, in pixels; each camera's and the
// whole fit's average and largest error are held to them. A job's settings, with these defaults.
struct fit_bounds {
    double mean_error = 0.5;
    double max_error = 3.0;
    // Production only: how far the fixture's radius measured from the pictures may be from the one given.
    double radius_tolerance_percent = 2.0;
    // Production only: how far a sensor's centre may lie from its design place relative to the others (mm),
    // and a sensor turn from its design beyond the unit's as a whole (degrees), before the pictures are
    // suspected of being given to the wrong sensors and exchanges are tried.
    double sensor_place_tolerance_mm = 2.0;
    double sensor_turn_tolerance_deg = 5.0;
    // Production only: how far the unit may sit from the fixture's centre, in millimetres. A fixture's
    // mount centres a unit to a millimetre or two; at 5 mm the calibration starts to drift from the truth
    // (0.3 px), and the pictures place the offset to about a millimetre.
    double centre_tolerance_mm = 3.0;
};

// The unit's distance from the fixture's centre as the matches place it (millimetres).
inline double unit_offset_distance(const prod_qa_measures& qa) {
    const auto& o = qa.estimated_unit_offset;
    return std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
}

// The distance the tolerance is held to: the estimate's less what its errors across it add (the squared distance
// estimated exceeds the true one by their variance on average, a centred unit's most).
inline double unit_offset_judged_distance(const prod_qa_measures& qa) {
    const double d = unit_offset_distance(qa);
    return std::sqrt(std::max(d * d - qa.unit_offset_across_variance, 0.0));
}

// Whether the pictures place the unit closely enough to judge its offset: a standard error within the
// tolerance. Small pictures do not, and their estimate is reported without a judgement.
inline bool unit_offset_judged(const prod_qa_measures& qa, const fit_bounds& bounds) {
    return qa.unit_offset_standard_error <= bounds.centre_tolerance_mm;
}

}  // namespace calib
}  // namespace qvs
