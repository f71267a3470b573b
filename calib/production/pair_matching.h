#pragma once
// Correspondences between two cameras on the fixture sphere: quads of one colour class matched by
// great-circle distances, corner pairs from quad matches, the median quad edge and nearest points.

#include "checker_quads.h"

#include <Eigen/Dense>

#include <cstdint>
#include <queue>
#include <vector>

namespace qvs {
namespace calib {

struct quad_match {
    checker_quad quad_a;
    checker_quad quad_b;  // rotated so that corner k corresponds to corner k of quad_a
};

struct match_set {
    std::vector<std::int64_t> index_a;
    std::vector<std::int64_t> index_b;
};

struct quad_match_cost {
    checker_quad quad_b;
    double cost = 0.0;  // in edge lengths of quad b
};

constexpr double quad_match_cost_limit = 1.2;

quad_match_cost match_quads(const checker_quad& quad_a, const checker_quad& quad_b, const Eigen::Matrix3Xd& points_a,
                            const Eigen::Matrix3Xd& points_b);
// Every quad of a with every quad of b that it matches, in the order of a and then of b. Each quad of a is
// compared only with the quads of b near enough on the sphere to match it (an index by direction).
std::vector<quad_match> match_camera_pair(const std::vector<checker_quad>& quads_a,
                                          const std::vector<checker_quad>& quads_b, const Eigen::Matrix3Xd& points_a,
                                          const Eigen::Matrix3Xd& points_b);
// The same by comparing every quad of a with every quad of b: what the index must agree with.
std::vector<quad_match> match_camera_pair_scan(const std::vector<checker_quad>& quads_a,
                                               const std::vector<checker_quad>& quads_b,
                                               const Eigen::Matrix3Xd& points_a, const Eigen::Matrix3Xd& points_b);
match_set quad_match_set(const std::vector<quad_match>& matches);
// false when no camera has a quad edge: there is no median then.
bool median_edge_length(const std::vector<quad_classes>& classes, const std::vector<Eigen::Matrix3Xd>& points,
                        double& median);
match_set nearest_matches(const Eigen::Matrix3Xd& points_a, const Eigen::Matrix3Xd& points_b, double max_distance);

class running_median {
public:
    void insert(double x);
    double median() const;
    bool empty() const { return lower_.empty() && upper_.empty(); }

private:
    std::priority_queue<double> lower_;                                             // max-heap
    std::priority_queue<double, std::vector<double>, std::greater<double>> upper_;  // min-heap
};

}  // namespace calib
}  // namespace qvs
