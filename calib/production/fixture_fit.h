#pragma once
// The fixture as the pictures place it, in one solve: the unit's sensors held to their design places up to a
// shift and a scale of the whole unit, both free. The matched points lie on the sphere of the radius given, so
// a fixture larger than given shows as a unit smaller than its design (the scale), and a unit off the fixture's
// centre as its sensors all shifted alike (the shift): a radius error is told from an offset.
//
// Their standard errors come from the data's own scatter, not from the fit's curvature alone: the checker
// corners' errors are not independent (a JPEG block, a defocused edge or a lighting gradient moves its
// neighbours alike), so the score of each patch of neighbouring matches is gathered and the covariance is the
// sandwich of those patches' scatter between the inverse curvature on both sides. The corners beyond a lens's
// rated field add an error of their own that the residuals do not show (far_corner_ring).

#include "camera_model.h"
#include "cost_terms.h"
#include "lm_optimise.h"

#include <Eigen/Dense>

#include <cstddef>
#include <vector>

namespace qvs {
namespace calib {

// Corners beyond a lens's rated field lie off their true places by an amount that depends on where the pattern
// falls on the pixels: defocus pulls them toward the picture's centre, some hundredths of a pixel, more the further
// out. Such an error moves a sensor's corners of one ring alike, so the solve takes it for a shift of the unit, not
// for noise: no residual shows it. It is stated per ring beyond the rated half-field (degrees off the lens axis) as
// the standard deviation of a move along the ray from the picture's centre (pixels), each sensor's ring on its own.
struct far_corner_ring {
    double from_deg;  // beyond the rated half-field
    double sigma_px;
};
// As measured on rendered fixtures of known truth at 1920 x 1080 (bench/calib/prod_corner_probe): the features'
// mean error along the ray, 95-100, 100-105 and 105-135 degree off the axis of a lens rated to 95.
extern const std::vector<far_corner_ring> far_corner_rings;

// Covariances of some camera parameters at a solution of the bundle adjustment (its models and groups, with the
// free parameters, terms and pose terms it was solved with): from the curvature with the residuals' own variance,
// the sandwich of the views' blocks, and the far corners' rings. `block_of` gives each view (per group, per view)
// its block; `wanted` lists (camera, parameter) pairs, the order of the matrices' rows; `rated_half_field_deg`
// gives each camera's (none: no far corners).
struct parameter_covariance {
    Eigen::MatrixXd from_curvature;
    Eigen::MatrixXd sandwich;
    Eigen::MatrixXd from_far_corners;  // each camera's ring moved alike, by far_corner_rings
    int blocks = 0;                    // blocks that held a view
};
parameter_covariance solution_covariance(const model_rig& rig, const std::vector<observation_group>& groups,
                                         const std::vector<std::vector<int>>& camera_parameters,
                                         const std::vector<int>& pose_parameters,
                                         const std::vector<cost_term>& model_terms,
                                         const std::vector<pose_cost_term>& pose_terms,
                                         const std::vector<std::vector<int>>& block_of,
                                         const std::vector<std::pair<std::size_t, int>>& wanted,
                                         const std::vector<double>& rated_half_field_deg = {});

// Blocks of neighbouring matches: each group's views split into `per_group` runs along the points' height
// (the overlaps are bands from the fixture's cap to its other side).
std::vector<std::vector<int>> neighbour_blocks(const std::vector<observation_group>& groups, int per_group);

// What the solve places.
struct fixture_fit {
    double radius = 0.0;                     // millimetres
    double radius_standard_error = 0.0;      // millimetres
    Eigen::Vector3d unit_offset;             // millimetres, the unit's place from the fixture's centre
    Eigen::Matrix3d unit_offset_covariance;  // millimetres squared
    // The same from the fit's curvature with the residuals' variance alone, as if every corner erred on its own.
    Eigen::Matrix3d unit_offset_covariance_from_curvature;
    double radius_standard_error_from_curvature = 0.0;
    // The part of the covariance the far corners' rings add (millimetres squared).
    Eigen::Matrix3d unit_offset_covariance_from_far_corners;
    lm_summary summary;
};

// Solves from the refinement's end (models, groups and priors as it had them, without its priors on where
// the sensors sit), the sensors held within place_sigma to their design places moved by the unit's shift and
// scale, and the matched points held to the sphere of the radius given (rs) as the fixture holds its corners.
// `rated_half_field_deg`, per sensor, places the far corners' rings (empty: none are counted).
fixture_fit fit_fixture(const std::vector<camera_model>& refined, const std::vector<observation_group>& groups,
                        const std::vector<Eigen::Vector3d>& design_places,
                        const std::vector<std::vector<int>>& free_parameters, const std::vector<int>& pose_parameters,
                        const std::vector<cost_term>& terms_without_places, const lm_options& options, double rs,
                        double place_sigma, const std::vector<double>& rated_half_field_deg = {});

}  // namespace calib
}  // namespace qvs
