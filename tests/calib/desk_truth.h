#pragma once
// Recovered desk calibrations judged against the generated scene's truth: reprojection over each
// sensor's covered field, relative rotations of neighbours and camera centres.

#include "desk_scene.h"
#include "model_projection.h"
#include "model_rotation.h"
#include "model_unprojection.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace desk_truth {

struct sensor_error {
    double reprojection_rms = 0.0;  // pixels
    double reprojection_max = 0.0;  // pixels
    double centre_error = 0.0;      // world units
};

// Pixels of the field the boards covered: the box around every projected corner of the sensor's views.
inline std::vector<Eigen::Vector2d> covered_pixels(const desk_scene::scene& sc, int camera, double step) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& set : sc.sets)
        for (int c : set.cameras)
            if (c == camera)
                for (const auto& v : set.views)
                    for (const Eigen::Vector2d& p : desk_scene::project_corners(sc.sensors[c], sc.chessboard, v)) {
                        x0 = std::min(x0, p.x());
                        y0 = std::min(y0, p.y());
                        x1 = std::max(x1, p.x());
                        y1 = std::max(y1, p.y());
                    }
    std::vector<Eigen::Vector2d> out;
    for (double y = y0; y <= y1; y += step)
        for (double x = x0; x <= x1; x += step) out.emplace_back(x, y);
    return out;
}

// The truth sight line of each covered pixel, met at `distance` from the true centre, projected through
// the recovered model: the RMS distance from the pixel.
inline sensor_error compare(const desk_scene::scene& sc, int camera, qvs::camera_model model,
                            double distance = 1000.0) {
    const desk_scene::sensor& s = sc.sensors[camera];
    const std::vector<Eigen::Vector2d> pixels = covered_pixels(sc, camera, 8.0);
    Eigen::MatrixX3d points(static_cast<Eigen::Index>(pixels.size()), 3);
    Eigen::Index n = 0;
    std::vector<Eigen::Vector2d> kept;
    for (const Eigen::Vector2d& p : pixels) {
        Eigen::Vector3d d;
        if (!s.sight(p.x(), p.y(), d)) continue;
        points.row(n++) = (s.centre + distance * d).transpose();
        kept.push_back(p);
    }
    points.conservativeResize(n, 3);
    Eigen::VectorXd x, y;
    qvs::derivative_map dx, dy;
    const bool no = false;
    qvs::model_project(x, y, dx, dy, points, model, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), no, {});
    double sum = 0.0, largest = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const double d2 = (Eigen::Vector2d(x[i], y[i]) - kept[static_cast<std::size_t>(i)]).squaredNorm();
        sum += d2;
        largest = std::max(largest, d2);
    }
    sensor_error e;
    e.reprojection_max = std::sqrt(largest);
    e.reprojection_rms = n > 0 ? std::sqrt(sum / n) : 1e9;
    e.centre_error = (Eigen::Vector3d(model[qvs::C_0], model[qvs::C_1], model[qvs::C_2]) - s.centre).norm();
    return e;
}

// Rotation that best turns the recovered sight lines of a camera's covered pixels into the true ones.
inline Eigen::Matrix3d sight_rotation(const desk_scene::scene& sc, int camera, qvs::camera_model model,
                                      Eigen::Matrix3d* accumulate = nullptr) {
    const desk_scene::sensor& s = sc.sensors[camera];
    const std::vector<Eigen::Vector2d> pixels = covered_pixels(sc, camera, 16.0);
    qvs::image_points p(static_cast<Eigen::Index>(pixels.size()), 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) p.row(static_cast<Eigen::Index>(i)) = pixels[i].transpose();
    qvs::world_points rec;
    qvs::model_unproject(rec, p, model);
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        Eigen::Vector3d d;
        if (s.sight(pixels[i].x(), pixels[i].y(), d)) m += d * rec.row(static_cast<Eigen::Index>(i)).normalized();
    }
    if (accumulate) *accumulate += m;
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d u = svd.matrixU(), v = svd.matrixV();
    return u * Eigen::Vector3d(1, 1, (u * v.transpose()).determinant()).asDiagonal() * v.transpose();
}

// The recovered rig turned and moved as a whole onto the truth: camera 0 fixes the rig frame only up to
// what its free parameters allow (a distortion axis off the pointing axis turns the seen field), so the
// judgement compares shapes, not that choice of frame.
inline std::vector<qvs::camera_model> aligned(const desk_scene::scene& sc, std::vector<qvs::camera_model> rig) {
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    for (std::size_t c = 0; c < rig.size(); ++c) sight_rotation(sc, static_cast<int>(c), rig[c], &m);
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d u = svd.matrixU(), v = svd.matrixV();
    const Eigen::Matrix3d r = u * Eigen::Vector3d(1, 1, (u * v.transpose()).determinant()).asDiagonal() * v.transpose();
    Eigen::Vector3d shift = Eigen::Vector3d::Zero();
    for (std::size_t c = 0; c < rig.size(); ++c) {
        rig[c] = qvs::transform_model(r, rig[c]);
        shift += sc.sensors[c].centre - Eigen::Vector3d(rig[c][qvs::C_0], rig[c][qvs::C_1], rig[c][qvs::C_2]);
    }
    shift /= static_cast<double>(rig.size());
    for (auto& m2 : rig) {
        m2[qvs::C_0] += shift.x();
        m2[qvs::C_1] += shift.y();
        m2[qvs::C_2] += shift.z();
    }
    return rig;
}

// Angle in degrees between the true and the recovered rotation from camera a to camera b, each camera's
// orientation taken from its sight lines.
inline double relative_rotation_error_deg(const desk_scene::scene& sc, const std::vector<qvs::camera_model>& rig, int a,
                                          int b) {
    const Eigen::Matrix3d ra = sight_rotation(sc, a, rig[a]), rb = sight_rotation(sc, b, rig[b]);
    return Eigen::AngleAxisd(ra.transpose() * rb).angle() * 180.0 / std::acos(-1.0);
}

// Worst camera reprojection (px RMS over its covered field) and worst pair rotation (degree) of a solved
// rig against the truth.
inline std::pair<double, double> worst_off_truth(const desk_scene::scene& sc,
                                                 const std::vector<qvs::camera_model>& rig) {
    const std::vector<qvs::camera_model> al = aligned(sc, rig);
    double px = 0.0, deg = 0.0;
    for (std::size_t c = 0; c < rig.size(); ++c)
        px = std::max(px, compare(sc, static_cast<int>(c), al[c]).reprojection_rms);
    for (const auto& set : sc.sets)
        if (set.cameras.size() == 2)
            deg = std::max(deg, relative_rotation_error_deg(sc, rig, set.cameras[0], set.cameras[1]));
    return {px, deg};
}

}  // namespace desk_truth
