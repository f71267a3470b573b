#pragma once
// Forward projection of world points to the pixels of one sensor, optionally with the
// partial derivatives of the pixels by model parameter and pose key.

#include "camera_model.h"
#include "keyed_default_map.h"

#include <map>
#include <memory>

namespace qvs {

using derivative_map = keyed_default_map<int, Eigen::VectorXd>;

// Projects `points` (moved first by the pose rodrigues(rotation), translation) through
// `cam_model`, which is only read: a missing key of C_0..L reads 0, and LAMBDA is not read. Without derivatives the
// field angle and radius are held at the model's limits; with derivatives they are not, and d_image_x / d_image_y are
// replaced by the derivatives for the keys of `wanted_keys` (always 5, 6, 7 in x and 8, 9, 10 in y). Without
// derivatives the maps are left as passed.
void model_project(Eigen::VectorXd& image_x, Eigen::VectorXd& image_y, derivative_map& d_image_x,
                   derivative_map& d_image_y, const Eigen::MatrixX3d& points, const camera_model& cam_model,
                   const Eigen::Vector3d& rotation, const Eigen::Vector3d& translation, const bool& want_derivatives,
                   const std::map<int, int>& wanted_keys);

// The values model_project gives without derivatives, for many points through one model and pose
// read once. Each coordinate of a point is taken as (p * scale) * scale2 before the pose, and
// add_x, add_y are added to every pixel: the bits of scaling a copy of the points, projecting it
// and adding the offsets afterwards. Where the processor has AVX the arithmetic goes four points
// at a time, in the same order of operations (no fused multiply-add), so both paths give the
// same bits.
class point_projector {
public:
    point_projector(const camera_model& cam_model, const Eigen::Vector3d& rotation, const Eigen::Vector3d& translation,
                    double scale = 1.0, double scale2 = 1.0, double add_x = 0.0, double add_y = 0.0);
    ~point_projector();
    point_projector(const point_projector&) = delete;
    point_projector& operator=(const point_projector&) = delete;

    // Points [0, n) given coordinate by coordinate into x and y, by the fastest path available.
    void project(const double* px, const double* py, const double* pz, Eigen::Index n, double* x, double* y) const;

    // Each path on its own, so tests can hold them against each other: SSE2 (or plain code where
    // the build has no SSE2) everywhere, AVX only where avx_usable().
    void project_baseline(const double* px, const double* py, const double* pz, Eigen::Index n, double* x,
                          double* y) const;
    void project_avx(const double* px, const double* py, const double* pz, Eigen::Index n, double* x, double* y) const;
    static bool avx_usable();

private:
    struct state;
    std::unique_ptr<state> s_;
};

// Point i of the result is v x m_i.
Eigen::MatrixX3d cross_with_columns(const Eigen::Vector3d& v, const Eigen::MatrixX3d& M);

}  // namespace qvs
