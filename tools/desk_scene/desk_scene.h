#pragma once
// Synthetic chessboard desk scenes: a rig of sensors with their own lens laws, board views per
// calibration set, pictures rendered by ray casting through each sensor's own projection (never through
// the calibration engine's camera model), and the job file, truth calibration text and corner file that
// describe them. Everything is seeded, so a scene is the same on every run.

#include "camera_model.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <random>
#include <string>
#include <vector>

namespace desk_scene {

enum class lens_law { pinhole, equidistant, equisolid };

// One sensor. The frame's columns are the picture x, picture y and axis directions in the rig frame.
struct sensor {
    int width = 0, height = 0;
    lens_law law = lens_law::pinhole;
    double focal = 0.0;         // pixels
    double cx = 0.0, cy = 0.0;  // principal point, pixels
    Eigen::Matrix3d frame = Eigen::Matrix3d::Identity();
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    double max_field = 0.0;  // largest field angle the lens passes, radians
    // The lens law's own axis in the sensor's frame: a real lens sits a little off the pointing axis.
    // The lens maps a ray at a field angle from this axis to a sight line whose pinhole image through
    // the sensor's frame is the law's radius from the principal point.
    Eigen::Vector3d lens_axis = Eigen::Vector3d::UnitZ();
    // A unit's radial distortion against its law, in the calibration model's own form: the law's radius q
    // becomes q (1 + distortion q^2).
    double distortion = 0.0;

    // Radius in focal lengths of a field angle, and back.
    double radius_of(double field) const;
    double field_of(double radius) const;
    // Pixel of a rig-frame point; false when it lies outside the lens's field.
    bool project(const Eigen::Vector3d& point, Eigen::Vector2d& pixel) const;
    // Rig-frame unit direction of a pixel's line of sight; false beyond the lens's field.
    bool sight(double x, double y, Eigen::Vector3d& direction) const;
    // The same with the lens axis already made unit length, for loops over many pixels.
    bool sight_along(const Eigen::Vector3d& unit_lens_axis, double x, double y, Eigen::Vector3d& direction) const;
    // The job file's lens kind and its field of view across the picture width (degrees).
    int lens_kind() const;
    double hfov_degrees() const;
    // The same sensor as the calibration engine's model, for the truth calibration text.
    qvs::camera_model truth_model() const;
};

// Board frame: inner corner k sits at (k mod cols, k div cols, 0) squares; x to the right, y down, and
// the board's z axis points away from a camera that sees its front.
struct board {
    int cols = 9, rows = 6;  // inner corners; odd x even keeps the detector's first corner unambiguous
    double square = 25.0;    // world units (mm)
    int quiet_squares = 1;   // white margin around the pattern
};

struct board_view {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // board frame to rig frame
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    Eigen::Vector3d place(double x, double y) const { return rotation * Eigen::Vector3d(x, y, 0.0) + translation; }
};

struct scene_set {
    std::string name;
    std::vector<int> cameras;  // rig indices
    std::vector<board_view> views;
};

struct scene {
    std::vector<sensor> sensors;
    board chessboard;
    std::vector<scene_set> sets;
};

struct rig_options {
    int frames_per_set = 10;
    unsigned seed = 1;
    double reference_lens_tilt_deg = 0.0;  // four-fisheye rig: sensor 0's lens axis off its pointing axis
    // Four-fisheye rig: units of one lens design still differ. Each sensor's principal point is moved by up
    // to this many pixels along each axis, and each lens axis is tilted by up to this many degrees (seeded
    // apart from the rest of the scene, so a rig without them stays as it was).
    double principal_point_spread_px = 0.0;
    double lens_tilt_spread_deg = 0.0;
    // Four-fisheye rig, drawn from a generator of their own so a rig without them stays as it was: each
    // focal length off the design's by up to this fraction, and each radial distortion off the law by up
    // to this fraction of 2 % at a law radius of 1 (a field of about 60 degrees; 2 % is the size of a
    // fisheye's departure from its law, so a spread of 0.03 is 3 % of it).
    double focal_length_spread = 0.0;
    double distortion_spread = 0.0;
    // (The two-pinhole rig takes the principal point and focal length spreads too, from that generator.)
    // Four-fisheye rig: this sensor (or none, -1) mounted turned by quarter_turns x 90 degrees about its
    // axis; its pictures are those of the others turned, the principal point with them. A quarter turn
    // (1 or 3) makes its pictures upright (height x width).
    int turned_sensor = -1;
    int quarter_turns = 2;
    // Four-fisheye rig: pictures, focal length and principal point scaled by this (0.5: 640 x 480), the
    // rig and the board as they are.
    double picture_scale = 1.0;
};

// Four fisheye sensors of 1280 x 960 in a ring, 90 degrees apart: one single-camera set per sensor and
// one set per neighbouring pair.
scene four_fisheye_rig(lens_law law, const rig_options& options);
// Two pinhole sensors of 640 x 480, 30 degrees apart: two single-camera sets and one pair set.
scene two_pinhole_rig(const rig_options& options);

// Whether a view is fully visible, in front and large enough for the detector in one sensor.
bool view_visible(const sensor& s, const board& b, const board_view& v);
// Projected inner corners, board order.
std::vector<Eigen::Vector2d> project_corners(const sensor& s, const board& b, const board_view& v);

struct render_options {
    int supersampling = 3;     // samples per pixel along each axis
    double blur_sigma = 0.6;   // pixels
    double noise_sigma = 1.5;  // grey levels
    // Every sample of every pixel near the board cast, without the shortcuts that give the same picture
    // faster (for the test that holds them to it).
    bool cast_every_sample = false;
};
// The picture of a view as the sensor sees it (8-bit gray); no view gives the empty scene.
cv::Mat render(const sensor& s, const board& b, const board_view* v, const render_options& options,
               std::mt19937& random);

struct written_scene {
    std::string job_path, truth_path, corners_path, output_path;
    std::vector<std::string> pictures;  // every picture written, in set, frame and camera order
};
// Writes the pictures (PNG, set folders "set<k>", names "cam<id>_<frame>.png"), the job file "job.txt",
// the truth calibration text "truth.cal" and the corner file "corners.csv" (picture, corner index, x, y)
// into the folder; the job's output is "out/rig.cal" there.
written_scene write_scene(const scene& sc, const std::string& folder, const render_options& options, unsigned seed = 7);

}  // namespace desk_scene
