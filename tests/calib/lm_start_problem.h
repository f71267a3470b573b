#pragma once
// A bundle-adjustment problem started where a real calibration starts: four fisheye cameras in a fan that
// all see every view of a 9 x 6 board, 0.1 px noise, the start off by 2 % in focal length, 20 px in the
// picture centres, 0.6 degree and 5 cm in every board pose. Used by the convergence test (small) and the
// solver benchmark (4 x 140 views).

#include "cost_terms.h"
#include "desk_driver.h"
#include "desk_pipeline.h"
#include "lm_optimise.h"
#include "synthetic_rig.h"

#include <random>

namespace lm_start {

struct problem {
    std::vector<qvs::camera_model> truth, start;
    std::vector<qvs::calib::observation_group> groups;       // perturbed poses, noisy corners
    std::vector<qvs::calib::observation_group> true_groups;  // the same corners with the true poses
    double noise = 0.1;
    std::size_t corner_count = 0;
};

// Desk Step 4's free parameters: camera 0 keeps its centre and axis.
inline std::vector<std::vector<int>> free_lists(std::size_t n) {
    std::vector<std::vector<int>> lists;
    lists.push_back({qvs::H_0, qvs::H_2, qvs::V_0, qvs::V_1, qvs::V_2, qvs::L, qvs::O_th, qvs::O_ph, qvs::rho_0,
                     qvs::rho_1, qvs::rho_2});
    for (std::size_t c = 1; c < n; ++c)
        lists.push_back({qvs::H_0, qvs::H_1, qvs::H_2, qvs::V_0, qvs::V_1, qvs::V_2, qvs::L, qvs::A_th, qvs::A_ph,
                         qvs::C_0, qvs::C_1, qvs::C_2, qvs::O_th, qvs::O_ph, qvs::rho_0, qvs::rho_1, qvs::rho_2});
    return lists;
}

// Four fisheye cameras as the job file gives them; the desk driver's prior and tie terms are made from them.
inline std::vector<qvs::camera_info> fisheye_cameras() {
    return std::vector<qvs::camera_info>(4, qvs::camera_info{1280, 960, 190.0f, 1});
}

inline std::vector<qvs::calib::cost_term> desk_terms(std::size_t n) {
    return qvs::calib::desk_cost_terms(std::vector<qvs::camera_info>(n, qvs::camera_info{1280, 960, 190.0f, 1}));
}

// Step 4's options.
inline qvs::calib::lm_options desk_options() { return qvs::calib::desk_lm_options(true); }

inline problem make(int views, unsigned seed) {
    const double pi = std::acos(-1.0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.1);
    problem p;
    // One lens design for all four: the same law and distortion, centres a few pixels apart.
    for (int k = 0; k < 4; ++k) {
        qvs::camera_model m = synthetic::nominal_model(1280, 960, 190.0, 1);
        m[qvs::H_2] -= 3.0 + 0.5 * k;
        m[qvs::V_2] += 2.0 - 0.5 * k;
        m[qvs::rho_0] = 0.01;
        m[qvs::rho_1] = -0.001;
        m[qvs::L] = -0.45;
        if (k > 0) {
            const Eigen::Matrix3d r = synthetic::rotation_about(Eigen::Vector3d::UnitY(), (k - 1.5) * 0.35 + 0.52) *
                                      synthetic::rotation_about(Eigen::Vector3d(1, 0, 1), 0.004 * k);
            m = qvs::transform_model(r, m);
            m[qvs::C_0] = 30.0 * k;
            m[qvs::C_1] = 2.0 * k;
            m[qvs::C_2] = -5.0 * k;
        }
        p.truth.push_back(m);
    }
    const Eigen::Matrix3Xd board = synthetic::board_points(9, 6, 40.0);
    const Eigen::Vector3d middle = board.rowwise().mean();
    qvs::calib::observation_group g;
    g.cameras = {0, 1, 2, 3};
    g.target_points = board;
    std::vector<qvs::ModelPose> truth_poses;
    for (int tries = 0; static_cast<int>(g.rig_from_target.size()) < views && tries < 100000; ++tries) {
        const Eigen::Vector3d dir = synthetic::rotation_about(Eigen::Vector3d::UnitY(), 0.5 + 0.6 * uni(rng)) *
                                    synthetic::rotation_about(Eigen::Vector3d::UnitX(), 0.5 * uni(rng)) *
                                    Eigen::Vector3d(0, 0, -1);
        const double distance = 500.0 + 250.0 * uni(rng);
        Eigen::Matrix3d r;
        r.col(2) = dir;
        r.col(0) = Eigen::Vector3d::UnitY().cross(dir).normalized();
        r.col(1) = r.col(2).cross(r.col(0));
        r = r *
            synthetic::rotation_about(Eigen::Vector3d(uni(rng), uni(rng), 0.3 * uni(rng)), 0.6 * std::fabs(uni(rng)));
        const Eigen::Vector3d t = distance * dir - r * middle;
        qvs::ModelPose pose;
        const Eigen::Vector3d rv = qvs::rotation_to_vector(r);
        for (int k = 0; k < 3; ++k) {
            pose[k] = rv[k];
            pose[3 + k] = t[k];
        }
        std::vector<Eigen::MatrixX2d> seen;
        bool ok = true;
        for (int c = 0; c < 4 && ok; ++c) {
            Eigen::MatrixX2d px;
            ok = synthetic::render(p.truth[c], board, pose, 1280, 960, px);
            for (Eigen::Index i = 0; ok && i < px.rows(); ++i) {
                px(i, 0) += noise(rng);
                px(i, 1) += noise(rng);
            }
            seen.push_back(px);
        }
        if (!ok) continue;
        g.image_points.push_back(seen);
        g.rig_from_target.push_back(pose);
    }
    p.true_groups.push_back(g);
    // The start: poses 0.6 degree and 5 cm off, focal lengths 2 % and picture centres 20 px off.
    for (auto& pose : g.rig_from_target) {
        const Eigen::Vector3d axis(uni(rng), uni(rng), uni(rng));
        const Eigen::Matrix3d r = synthetic::rotation_about(axis, 0.6 * pi / 180.0) *
                                  qvs::rodrigues(Eigen::Vector3d(pose[0], pose[1], pose[2]));
        const Eigen::Vector3d rv = qvs::rotation_to_vector(r);
        const Eigen::Vector3d shift = 50.0 * Eigen::Vector3d(uni(rng), uni(rng), uni(rng)).normalized();
        for (int k = 0; k < 3; ++k) {
            pose[k] = rv[k];
            pose[3 + k] += shift[k];
        }
    }
    for (qvs::camera_model m : p.truth) {
        const Eigen::Vector3d a = qvs::unit_from_angles(m[qvs::A_th], m[qvs::A_ph]);
        Eigen::Vector3d h(m[qvs::H_0], m[qvs::H_1], m[qvs::H_2]), v(m[qvs::V_0], m[qvs::V_1], m[qvs::V_2]);
        const double angle = pi * uni(rng);
        h = (a.dot(h) + 20.0 * std::cos(angle)) * a + 1.02 * (h - a.dot(h) * a);
        v = (a.dot(v) + 20.0 * std::sin(angle)) * a + 1.02 * (v - a.dot(v) * a);
        for (int k = 0; k < 3; ++k) {
            m[static_cast<qvs::parameter_name>(qvs::H_0 + k)] = h[k];
            m[static_cast<qvs::parameter_name>(qvs::V_0 + k)] = v[k];
        }
        p.start.push_back(m);
    }
    p.corner_count = g.rig_from_target.size() * 4 * static_cast<std::size_t>(board.cols());
    p.groups.push_back(std::move(g));
    return p;
}

// Sum of squared pixel residuals of a solution, and the number of coordinates.
inline double pixel_sum(const std::vector<qvs::camera_model>& rig,
                        const std::vector<qvs::calib::observation_group>& groups, std::size_t& count) {
    double sum = 0.0;
    count = 0;
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    const bool no = false;
    for (const auto& g : groups) {
        const Eigen::MatrixX3d pts = g.target_points.transpose();
        for (std::size_t v = 0; v < g.rig_from_target.size(); ++v)
            for (std::size_t s = 0; s < g.cameras.size(); ++s) {
                qvs::camera_model m = rig[g.cameras[s]];
                const qvs::ModelPose& pose = g.rig_from_target[v];
                qvs::model_project(x, y, dx, dy, pts, m, Eigen::Vector3d(pose[0], pose[1], pose[2]),
                                   Eigen::Vector3d(pose[3], pose[4], pose[5]), no, {});
                sum +=
                    (g.image_points[v][s].col(0) - x).squaredNorm() + (g.image_points[v][s].col(1) - y).squaredNorm();
                count += 2 * static_cast<std::size_t>(pts.rows());
            }
    }
    return sum;
}

// Root mean square of the pixel coordinates' residuals of a solution.
inline double rms(const std::vector<qvs::camera_model>& rig, const std::vector<qvs::calib::observation_group>& groups) {
    std::size_t count = 0;
    const double sum = pixel_sum(rig, groups, count);
    return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace lm_start
