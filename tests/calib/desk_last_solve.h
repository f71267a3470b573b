#pragma once
// A written desk scene's job read and its pictures detected as the driver does, and the desk solve's last
// bundle adjustment run alone from any rig: the yardstick of where the job's own solve should end (its
// least, as a start at the truth finds it).

#include "camera_placement.h"
#include "chessboard_detection.h"
#include "desk_driver.h"
#include "desk_pipeline.h"
#include "job_file.h"
#include "view_pose.h"

#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

namespace desk_last_solve {

// Sends the console to nowhere while it lives.
struct quiet {
    quiet() : saved(std::cout.rdbuf(nullptr)) {}
    ~quiet() { std::cout.rdbuf(saved); }
    std::streambuf* saved;
};

struct job_data {
    std::vector<qvs::camera_info> cameras;
    std::vector<qvs::calib::cal_frame_set> sets;
    std::vector<qvs::calib::set_detections> detections;
    std::vector<qvs::calib::calibration_set> raw;
    qvs::calib::string_store store;
    qvs::calib::model_rig design;
    std::vector<qvs::calib::cost_term> terms;
};

// False when the job file does not parse.
inline bool load(job_data& j, const std::string& job_path) {
    using namespace qvs::calib;
    quiet q;
    std::string output;
    fit_bounds bounds;
    if (failed(parse_cal_config(job_path.c_str(), j.cameras, j.raw, output, j.store, &bounds))) return false;
    j.sets = make_cal_frame_sets(sets_with_files(j.raw), j.cameras);
    for (const auto& set : j.sets) j.detections.push_back(detect_board_views(set));
    for (const auto& info : j.cameras) j.design.push_back(initial_camera_model(info));
    j.terms = desk_cost_terms(j.cameras);
    return true;
}

// The job's solve from the design, as the driver runs it.
inline qvs::calib::result_code solve(const job_data& j, qvs::calib::model_rig& out, qvs::calib::qa_measures& qa,
                                     qvs::calib::lm_summary* last = nullptr) {
    quiet q;
    return qvs::calib::calibrate_detections(qa, out, j.sets, j.detections, j.design, j.terms, last);
}

// What the last adjustment frees: the first camera's lens, every other camera's lens and place, every pose.
inline const std::vector<int> first_full{qvs::H_0,  qvs::H_2,  qvs::V_0,   qvs::V_1,   qvs::V_2,  qvs::L,
                                         qvs::O_th, qvs::O_ph, qvs::rho_0, qvs::rho_1, qvs::rho_2};
inline const std::vector<int> rest_full{qvs::H_0,  qvs::H_1,  qvs::H_2,   qvs::V_0,   qvs::V_1,  qvs::V_2,
                                        qvs::L,    qvs::A_th, qvs::A_ph,  qvs::C_0,   qvs::C_1,  qvs::C_2,
                                        qvs::O_th, qvs::O_ph, qvs::rho_0, qvs::rho_1, qvs::rho_2};
inline const std::vector<int> pose_all{qvs::POSE_RX, qvs::POSE_RY, qvs::POSE_RZ,
                                       qvs::POSE_TX, qvs::POSE_TY, qvs::POSE_TZ};

// The last bundle adjustment alone from `start`: board poses estimated for it, then every model and pose
// free with the job's cost terms (or `terms`), or the models held.
inline qvs::calib::lm_summary last_adjustment(const job_data& j, const qvs::calib::model_rig& start,
                                              const std::vector<qvs::calib::cost_term>& terms,
                                              qvs::calib::model_rig& out, qvs::calib::qa_measures& qa,
                                              bool models_free = true) {
    using namespace qvs;
    using namespace qvs::calib;
    std::vector<observation_group> groups;
    std::vector<std::uint64_t> found;
    for (std::size_t s = 0; s < j.sets.size(); ++s) {
        const Eigen::MatrixX3d board = set_board_points(j.sets[s]);
        std::map<std::vector<std::uint64_t>, std::vector<std::vector<Eigen::MatrixX2d>>> views;
        std::map<std::vector<std::uint64_t>, std::vector<ModelPose>> poses;
        for (const auto& frame : j.detections[s]) {
            found.clear();
            std::vector<Eigen::MatrixX2d> corners;
            for (std::size_t k = 0; k < j.sets[s].camera_indices.size() && k < frame.size(); ++k)
                if (frame[k].found) {
                    found.push_back(j.sets[s].camera_indices[k]);
                    corners.push_back(corner_matrix(frame[k]));
                }
            if (found.empty()) continue;
            std::vector<camera_model> models;
            for (std::uint64_t c : found) models.push_back(start[c]);
            poses[found].push_back(estimate_view_pose(corners, board, models));
            views[found].push_back(corners);
        }
        for (auto& e : views)
            groups.push_back(
                observation_group(e.first, board.transpose(), std::move(e.second), std::move(poses[e.first])));
    }
    std::vector<std::vector<int>> lists;
    for (std::size_t c = 0; c < start.size(); ++c)
        lists.push_back(models_free ? (c == 0 ? first_full : rest_full) : std::vector<int>{});
    std::vector<observation_group> out_groups;
    quiet q;
    return lm_optimise(qa, out, out_groups, start, groups, lists, pose_all, terms, {}, desk_lm_options(true));
}

}  // namespace desk_last_solve
