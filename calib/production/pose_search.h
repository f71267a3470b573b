#pragma once
// Random-sampling search of one rotation per camera about the fixture centre: spanning trees over the
// overlap graph, rotations from pairs of quad matches, scored by the matched points they bring together.
// Camera 0's frame is the rig's and the fixture centre its origin, so each camera's rig_from_camera is a
// rotation alone (its translation stays zero).
// Worker threads share the trials; each owns its generator and its best result. Every trial draws from a
// generator seeded by the trial's own number, so the same task gives the same rotations on every run and
// with any number of workers: a calibration must not change with the machine or the call.

#include "keyed_default_map.h"
#include "pair_matching.h"
#include "result_codes.h"
#include "rigid_transform.h"

#include <Eigen/Dense>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace qvs {
namespace calib {

constexpr unsigned pose_trial_count = 10000;
constexpr unsigned pose_max_workers = 8;
constexpr double pose_accept_error = 0.5;
constexpr int pose_redraw_limit = 1000;

using camera_pair = std::pair<std::uint64_t, std::uint64_t>;
using overlap_graph = keyed_default_map<std::uint64_t, std::set<std::uint64_t>>;
using pair_point_set = std::pair<Eigen::Matrix3Xd, Eigen::Matrix3Xd>;

struct pose_search_task {
    std::uint64_t camera_count;
    const overlap_graph& graph;
    const std::vector<camera_pair>& candidate_pairs;
    const keyed_default_map<camera_pair, match_set>& pair_matches;  // not read by the trials
    const std::vector<Eigen::Matrix3Xd>& fixture_points;
    double median_edge;
    const keyed_default_map<camera_pair, std::vector<quad_match>>& quad_matches;
    const keyed_default_map<camera_pair, pair_point_set>& point_sets;
    // Added to every trial's number before it is made a seed: another set of draws for the same task, so a
    // test can show that the calibration does not hang on the draws.
    std::uint32_t seed_offset = 0;
};

struct pose_search_context {
    std::mt19937 generator;  // seeded afresh for every trial (pose_trial_seed)
    const pose_search_task* task = nullptr;
    std::uint32_t first_trial = 0;  // the number of this worker's first trial in the whole search
    std::uint32_t trial_count = 0;
    result_code outcome = result_code::not_run;
    std::vector<rigid_transform> best_rig_from_camera;
    double best_score = 0.0;
    double best_error = 0.0;
};

// Worker count for a processor count as the system reports it (0 gets the warning line and 1).
unsigned pose_worker_count(unsigned processors);
// Trials of each of `workers` workers: equal shares, the remainder to the last.
std::vector<std::uint32_t> pose_trial_shares(unsigned workers);
// The seed of trial `trial` of a search (numbered from 0 over all workers).
std::mt19937::result_type pose_trial_seed(std::uint32_t trial);

// The search: ok with each camera's rig_from_camera, or the first failing worker's code after "Error
// detected!". processors: the processor count to size the workers by (the caller asks the system; tests
// pick it).
[[nodiscard]] result_code pose_search(const pose_search_task& task, unsigned processors,
                                      std::vector<rigid_transform>& rig_from_camera);

// Thread entry: runs the context's trials; an exception becomes the context's result code.
void pose_search_thread(pose_search_context* context);
void run_pose_trials(pose_search_context& context);
[[nodiscard]] result_code pose_trial(std::vector<rigid_transform>& rig_from_camera, double& score, double& error,
                                     const pose_search_task& task, std::mt19937& generator);

std::uint64_t random_set_element(std::mt19937& generator, const std::set<std::uint64_t>& set);
std::pair<std::size_t, std::size_t> pick_two_distinct(std::mt19937& generator, std::size_t size);
std::int64_t count_inliers(const Eigen::Matrix3Xd& a, const Eigen::Matrix3Xd& b, double power, double threshold);
double mean_residual(const Eigen::Matrix3Xd& a, const Eigen::Matrix3Xd& b, double power, double scale);

}  // namespace calib
}  // namespace qvs
