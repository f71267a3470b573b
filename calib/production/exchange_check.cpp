/*
 * Tells whether pictures went to the wrong sensors. A re-solve with every centre free gives each
 * sensor's centre move, with the unit's common shift taken out. Separately, each sensor's turn is
 * measured after the rig's common rotation is removed. Both are judged against tolerances, and
 * centre moves count only when the free fit gains significantly in noise units. The noise unit
 * throughout is the free solve's sum of squares per residual. A caller-given trial is then run for
 * every sensor pair, and the largest gain above the same threshold is kept.
 */
#include "exchange_check.h"

#include "model_rotation.h"
#include "rigid_alignment.h"

#include <algorithm>
#include <cmath>

namespace qvs {
namespace calib {

namespace {

// A fit gain of this many noise units is far beyond what freeing a dozen unknowns buys by chance (its
// expectation is their count); below it, an exchange is not told from a unit built as designed.
constexpr double exchange_significance = 25.0;

Eigen::Vector3d centre_of(camera_model m) { return {m[C_0], m[C_1], m[C_2]}; }

// The sensor's frame in the rig: picture x, picture y, axis.
Eigen::Matrix3d sensor_frame(camera_model m) {
    const Eigen::Vector3d a = unit_from_angles(m[A_th], m[A_ph]);
    const Eigen::Vector3d v(m[V_0], m[V_1], m[V_2]);
    Eigen::Matrix3d f;
    f.col(2) = a;
    // Removing v's part along the axis makes column 1 perpendicular to the axis before it is
    // normalised.
    f.col(1) = (v - a.dot(v) * a).normalized();
    // y cross axis gives x, so the columns form a right-handed frame.
    f.col(0) = f.col(1).cross(a);
    return f;
}

// Mean square per residual of the free solve; 0 when there are no residuals, which the callers
// treat as having no noise estimate.
double noise_of(const sensor_places& p) {
    return p.residual_count > 0 ? p.free_sum / static_cast<double>(p.residual_count) : 0.0;
}

}  // namespace

std::int64_t residual_count_of(const std::vector<observation_group>& groups) {
    std::int64_t n = 0;
    // Each observed point gives an x and a y residual: two views of three cameras, each seeing 10
    // points, give 2 x 2 x 3 x 10 = 120.
    for (const observation_group& g : groups)
        for (const std::vector<Eigen::MatrixX2d>& view : g.image_points)
            for (const Eigen::MatrixX2d& points : view) n += 2 * points.rows();
    return n;
}

sensor_places measure_sensor_places(const std::vector<camera_model>& start,
                                    const std::vector<observation_group>& groups,
                                    std::vector<std::vector<int>> free_parameters,
                                    const std::vector<int>& pose_parameters, const std::vector<cost_term>& loose_terms,
                                    const std::vector<pose_cost_term>& pose_terms, const lm_options& options,
                                    double fixed_sum) {
    sensor_places out;
    out.fixed_sum = fixed_sum;
    out.residual_count = residual_count_of(groups);
    // The centre is added to each camera's free list only if it is not there already. The list is
    // a copy, so the caller's lists stay as they were.
    for (std::vector<int>& list : free_parameters)
        for (int p : {C_0, C_1, C_2})
            if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    std::vector<observation_group> g = groups;  // the optimiser may change what it is given
    qa_measures unused;
    std::vector<camera_model> solved;
    std::vector<observation_group> unused_groups;
    out.free_sum = lm_optimise(unused, solved, unused_groups, start, g, free_parameters, pose_parameters, loose_terms,
                               pose_terms, options)
                       .final_sum;
    // Only sensors present in both the start and the solved models are measured.
    const std::size_t n = std::min(solved.size(), start.size());
    std::vector<Eigen::Vector3d> moves;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (std::size_t c = 0; c < n; ++c) {
        moves.push_back(centre_of(solved[c]) - centre_of(start[c]));
        mean += moves.back();
    }
    // Subtracting the mean move keeps a shift of the whole unit from counting against any one
    // sensor: moves of (1,0,0) and (3,0,0) mm have mean (2,0,0), so each reports 1 mm.
    if (n > 0) mean /= static_cast<double>(n);
    for (const Eigen::Vector3d& m : moves) out.moves_mm.push_back((m - mean).norm());
    return out;
}

std::vector<double> turns_from_design(const std::vector<camera_model>& design,
                                      const std::vector<camera_model>& solved) {
    const std::size_t n = std::min(design.size(), solved.size());
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (std::size_t c = 0; c < n; ++c) sum += sensor_frame(solved[c]) * sensor_frame(design[c]).transpose();
    // nearest_rotation of the summed relative rotations serves as the rig's common turn.
    const Eigen::Matrix3d rig = nearest_rotation(sum);
    std::vector<double> turns;
    for (std::size_t c = 0; c < n; ++c) {
        // The relative rotation left after undoing the rig's turn; its angle, in degrees, is this
        // sensor's own turn.
        const Eigen::Matrix3d own = rig.transpose() * sensor_frame(solved[c]) * sensor_frame(design[c]).transpose();
        turns.push_back(Eigen::AngleAxisd(own).angle() * 180.0 / pi);
    }
    return turns;
}

double place_significance(const sensor_places& places) {
    const double noise = noise_of(places);
    // Written as a negation so that a NaN noise also gives 0.
    if (!(noise > 0.0)) return 0.0;
    return (places.fixed_sum - places.free_sum) / noise;
}

std::vector<std::size_t> suspect_sensors(const sensor_places& places, const std::vector<double>& turns_deg,
                                         const fit_bounds& bounds) {
    std::vector<std::size_t> out;
    // Significance gates only the centre moves; a turn beyond tolerance is enough on its own.
    const bool significant = place_significance(places) > exchange_significance;
    // Runs to the longer list, so a sensor that appears in only one list is still judged by it.
    for (std::size_t c = 0; c < std::max(places.moves_mm.size(), turns_deg.size()); ++c) {
        const bool moved =
            significant && c < places.moves_mm.size() && places.moves_mm[c] > bounds.sensor_place_tolerance_mm;
        const bool turned = c < turns_deg.size() && turns_deg[c] > bounds.sensor_turn_tolerance_deg;
        if (moved || turned) out.push_back(c);
    }
    return out;
}

exchange_finding find_exchanged_pictures(std::size_t sensor_count, const sensor_places& given,
                                         const exchange_trial& trial) {
    exchange_finding best;
    const double noise = noise_of(given);
    if (!(noise > 0.0) || given.residual_count == 0) return best;
    const double given_mean = given.fixed_sum / static_cast<double>(given.residual_count);
    for (std::size_t a = 0; a < sensor_count; ++a)
        for (std::size_t b = a + 1; b < sensor_count; ++b) {
            const exchange_fit fit = trial(a, b);
            if (fit.rc != result_code::ok || fit.residual_count == 0) continue;
            // Per residual, as the trial's matches need not be as many as the given ones.
            const double trial_mean = fit.sum / static_cast<double>(fit.residual_count);
            // Gain in noise units, scaled to the given residual count: given_mean 3, noise 2,
            // trial 1250 over 500 residuals (mean 2.5), 1000 given residuals give 0.5 / 2 x 1000 =
            // 250.
            const double gain = (given_mean - trial_mean) / noise * static_cast<double>(given.residual_count);
            // The strict comparison keeps the earliest pair on a tie; a finding with first = -1
            // means no exchange passed the threshold.
            if (gain > exchange_significance && gain > best.gain) {
                best.first = static_cast<long>(a);
                best.second = static_cast<long>(b);
                best.gain = gain;
                best.sum = trial_mean * static_cast<double>(given.residual_count);
            }
        }
    return best;
}

}  // namespace calib
}  // namespace qvs
