#pragma once
// Pictures given to the wrong sensors. The fixture's checker repeats every quarter turn and the sensors of a
// unit look alike, so a sensor's picture handed to another sensor fits almost as well as its own: the pose
// search finds a turn within the unit's tolerance and the fit stays fine. What gives it away is parallax:
// each sensor sits at its own place in the unit, and the overlaps see the picture taken from somewhere else.
// A solve with every sensor's centre free shows how far each one lies from its design place; when that is
// beyond tolerance (or a sensor turned far from its design), the calibration is solved again with each
// pair of pictures exchanged, and an exchange that fits clearly better than the pictures as given is named.

#include "camera_model.h"
#include "cost_terms.h"
#include "lm_optimise.h"
#include "qa_measures.h"
#include "result_codes.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvs {
namespace calib {

// No prior worth the name on where the sensors sit: the parallax alone places them (millimetres).
constexpr double free_place_sigma_mm = 1000.0;

// Point residuals the groups hold, two per observation.
std::int64_t residual_count_of(const std::vector<observation_group>& groups);

// Runs the refinement once more from where it ended (its models and groups, fixed_sum its fit) with every
// sensor's centre free, sensor 0's too so the unit may shift as a whole; loose_terms are its priors with none
// worth the name on where the sensors sit.
sensor_places measure_sensor_places(const std::vector<camera_model>& start,
                                    const std::vector<observation_group>& groups,
                                    std::vector<std::vector<int>> free_parameters,
                                    const std::vector<int>& pose_parameters, const std::vector<cost_term>& loose_terms,
                                    const std::vector<pose_cost_term>& pose_terms, const lm_options& options,
                                    double fixed_sum);

// How far a sensor's turn from its design goes beyond the rig's turn as a whole, in degrees, per sensor.
std::vector<double> turns_from_design(const std::vector<camera_model>& design, const std::vector<camera_model>& solved);

// How much better the free centres fit than the centres held, in units of the free fit's noise: near the
// count of freed unknowns for a unit built as designed, thousands for a picture taken from another place.
double place_significance(const sensor_places& places);

// Which sensors are suspect: a centre beyond the place tolerance with a significant fit gain, or a turn
// beyond the turn tolerance. Empty when nothing is.
std::vector<std::size_t> suspect_sensors(const sensor_places& places, const std::vector<double>& turns_deg,
                                         const fit_bounds& bounds);

// One trial: the solve with the pictures of sensors a and b exchanged; ok and its fit, or its failure.
struct exchange_fit {
    result_code rc = result_code::not_run;
    double sum = 0.0;
    std::int64_t residual_count = 0;
};
using exchange_trial = std::function<exchange_fit(std::size_t a, std::size_t b)>;

struct exchange_finding {
    long first = -1, second = -1;  // the exchanged sensors, or -1
    double gain = 0.0;             // the trial's gain over the pictures as given, in noise units
    double sum = 0.0;              // the trial's sum of squares, scaled to as many residuals as given
};

// Tries every pair of sensors (pairs the caller's trial refuses are skipped) and names the best exchange
// whose fit beats the pictures as given by a margin no unit built as designed gives.
exchange_finding find_exchanged_pictures(std::size_t sensor_count, const sensor_places& given,
                                         const exchange_trial& trial);

}  // namespace calib
}  // namespace qvs
