#pragma once
// The fixture as the pictures place it, in one solve: the unit's sensors held to their design places up to a
// shift and a scale of the whole unit, both free. The matched points lie on the sphere of the radius given, so
// a fixture larger than given shows as a unit smaller than its design (the scale), and a unit off the fixture's
// centre as its sensors all shifted alike (the shift): a radius error is told from an offset.
//
// Their standard errors come from the data's own scatter, not from the fit's curvature alone: the checker
// corners' errors are not independent (a JPEG block, a defocused edge or a lighting gradient moves its
// neighbours alike), so the score of each patch of neighbouring matches is gathered and the covariance is the
// sandwich of those patches' scatter between the inverse curvature on both sides.

#include "camera_model.h"
#include "cost_terms.h"
#include "lm_optimise.h"

#include <Eigen/Dense>

#include <cstddef>
#include <vector>

namespace qvs {
namespace calib {

// Covariances of some camera parameters at a solution of the bundle adjustment (its models and groups, with the
// free parameters, terms and pose terms it was solved with): from the curvature with the residuals' own variance,
// and the sandwich of the views' blocks. `block_of` gives each view (per group, per view) its block; `wanted`
// lists (camera, parameter) pairs, the order of the matrices' rows.
struct parameter_covariance {
    Eigen::MatrixXd from_curvature;
    Eigen::MatrixXd sandwich;
    int blocks = 0;  // blocks that held a view
};
parameter_covariance solution_covariance(const model_rig& rig, const std::vector<observation_group>& groups,
                                         const std::vector<std::vector<int>>& camera_parameters,
                                         const std::vector<int>& pose_parameters,
                                         const std::vector<cost_term>& model_terms,
                                         const std::vector<pose_cost_term>& pose_terms,
                                         const std::vector<std::vector<int>>& block_of,
                                         const std::vector<std::pair<std::size_t, int>>& wanted);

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
    lm_summary summary;
};

// Solves from the refinement's end (models, groups and priors as it had them, without its priors on where
// the sensors sit), the sensors held within place_sigma to their design places moved by the unit's shift and
// scale, and the matched points held to the sphere of the radius given (rs) as the fixture holds its corners.
fixture_fit fit_fixture(const std::vector<camera_model>& refined, const std::vector<observation_group>& groups,
                        const std::vector<Eigen::Vector3d>& design_places,
                        const std::vector<std::vector<int>>& free_parameters, const std::vector<int>& pose_parameters,
                        const std::vector<cost_term>& terms_without_places, const lm_options& options, double rs,
                        double place_sigma);

}  // namespace calib
}  // namespace qvs
