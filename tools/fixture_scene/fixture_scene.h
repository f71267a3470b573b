#pragma once
// The inside of the spherical calibration fixture seen by a four-sensor fisheye unit: a rig design,
// a unit that differs from it by known sensor rotations and picture-centre shifts, and the pictures
// rendered through each sensor's own model. For the production calibration's tests and benchmarks.

#include "cal.h"
#include "camera_model.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace fixture_scene {

struct fixture_options {
    int width = 1920, height = 1080;
    double radius_m = 1.5;
    double square_deg = 5.0;         // checker square in latitude and longitude
    double cap_latitude_deg = 60.0;  // beyond it the sphere is a uniform grey cap
    int dark = 55, bright = 195, cap = 128;
    int supersample = 4;       // samples per pixel side
    double blur_sigma = 0.6;   // pixels
    double noise_sigma = 1.5;  // grey levels
    // Uneven light, as a factory's fixture has it: the brightness changes by this share of itself from the
    // picture's left edge to its right (0.3: 15 % darker on one side, 15 % brighter on the other), and falls
    // toward the corners by this share at the picture's half diagonal.
    double gradient = 0.0;
    double vignetting = 0.0;
    unsigned seed = 1;
    // The fixture's own frame in the world (its pattern's pole along column 2): a unit calibrated the other
    // way up, or on its side, is the same scene turned, its rig turned with it (transform_model).
    Eigen::Matrix3d pattern_frame = Eigen::Matrix3d::Identity();
    // Where the fixture's centre lies in the world (millimetres): a unit mounted off centre.
    Eigen::Vector3d centre_mm = Eigen::Vector3d::Zero();
    // Every sample of every pixel shaded, without the shortcut that gives the same picture faster (for the
    // test that holds it to it).
    bool shade_every_sample = false;
};

// Four equisolid fisheye sensors of 190 degrees looking out horizontally every 90 degrees, their
// centres 30 to 50 mm from the rig centre; picture up is world +z.
std::vector<qvs::camera_model> design_rig(int width, int height);
std::vector<qvs::camera_info> design_infos(int width, int height, int count = 4);

struct unit_truth {
    std::vector<qvs::camera_model> models;
    std::vector<Eigen::Matrix3d> rotations;  // each sensor turned about its own centre
};
// Sensor 0 holds the frame (only its picture centre moves, and its lens axis tilts from its pointing axis
// by reference_lens_tilt_deg); the others turn by up to max_angle_deg.
unit_truth make_unit(const std::vector<qvs::camera_model>& design, double max_angle_deg, double centre_shift_px,
                     unsigned seed, double reference_lens_tilt_deg = 0.0);

// Grey picture of the fixture through the model (world unit millimetres, fixture centre at `centre_mm`).
cv::Mat render_fixture(const qvs::camera_model& model, const fixture_options& options);

// Fixture points some sensor sees: points on the patterned part of the sphere (millimetres).
Eigen::Matrix3Xd fixture_sample_points(const fixture_options& options, int count);

// The pattern's checker corners, where its meridians and parallels cross up to the cap's edge (millimetres): what a
// picture's features are judged against.
Eigen::Matrix3Xd fixture_corner_points(const fixture_options& options);

// Pixel of world points through a model (no limits beyond those of the projection).
Eigen::Matrix2Xd project(const qvs::camera_model& model, const Eigen::Matrix3Xd& points);

// Writes the calibration text; 0 or the writer's code.
qvs::model_code write_calibration(const std::string& path, const std::vector<qvs::camera_model>& models,
                                  const std::vector<qvs::camera_info>& infos);

}  // namespace fixture_scene
