#pragma once
// Checker quads: four neighbouring checker features in cyclic order, their intensity inside the
// picture, and their dark or bright colour class.

#include "checker_features.h"

#include <Eigen/Dense>

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace qvs {
namespace calib {

// Feature indices, winding normalised and the smallest index first: the same corners give the same record.
using checker_quad = std::array<std::int32_t, 4>;

struct quad_stats {
    double mean = 0.0;
    double stddev = 0.0;
};

struct quad_classes {
    std::vector<checker_quad> bright;
    std::vector<checker_quad> dark;
};

struct nearest_along_result {
    std::int32_t index = -1;
    double cost = 0.0;
};

nearest_along_result nearest_along(const Eigen::Vector2d& point, const Eigen::Vector2d& direction,
                                   const std::vector<checker_feature>& features,
                                   const std::set<std::int32_t>& excluded);
// The same search over features binned in cells: the same result without scanning every feature.
nearest_along_result nearest_along_fast(const Eigen::Vector2d& point, const Eigen::Vector2d& direction,
                                        const std::vector<checker_feature>& features,
                                        const std::set<std::int32_t>& excluded);
std::vector<checker_quad> group_quads(const std::vector<checker_feature>& features);
cv::Rect quad_bounds(const checker_quad& quad, const std::vector<checker_feature>& features);
std::vector<quad_stats> quad_intensity_stats(const cv::Mat& picture, const std::vector<checker_quad>& quads,
                                             const std::vector<checker_feature>& features);
quad_classes classify_quads(const std::vector<checker_quad>& quads, const std::vector<quad_stats>& stats);
std::vector<std::size_t> neighbour_quads(const checker_quad& quad, const std::vector<checker_quad>& quads);
void draw_quads(const cv::Mat& picture, cv::Mat& output, const std::vector<checker_feature>& features,
                const std::vector<checker_quad>& quads);

}  // namespace calib
}  // namespace qvs
