#pragma once
// Internals of the joint fine tuning shared with the tests: the canvas geometry that turns
// canvas positions into directions, the response of a table to its fine-tuning angles, and the
// robust solve of every sensor's rotation from the matches of every seam.

#include "stitch_model.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvs {

// The tuning canvas as the stitch model lays it out: canvas pixel (x, y) shows the direction
// rotation * p(x, y) of the tables' frame, p being the projection's panorama-frame ray.
struct canvas_geometry {
    int projection = 0;
    double width = 0, height = 0;
    double centre_x = 0, centre_y = 0;
    double size_x = 0, size_y = 0;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    // A full turn of an equirectangular or cylindrical canvas: column x and x + width meet.
    bool wraps = false;

    Eigen::Vector3d direction(double x, double y) const;
    // Canvas column of a direction (the longitude's column; rectilinear: the plane's column).
    double column(const Eigen::Vector3d& d) const;
};
canvas_geometry make_canvas_geometry(const stitch_model_config& config);

// Rotation vector (radians, tables' frame) that turns the scenery a rendering through `before`
// shows into the place a rendering through `after` shows it: after(R d) = before(d). False
// when the tables share too few directions to tell.
bool table_rotation(const uint64_t* before, const uint64_t* after, int accuracy, uint32_t width, uint32_t height,
                    Eigen::Vector3d& omega);

// One seam's matches between the two sensors' bands, which cover the same canvas columns. The
// wide step matches every point of one band against the whole other band (nearest of two by
// the ratio test) and fits the seam's offset robustly: b's point lies at a's plus
// (ox + gx x + hx y, oy + gy x + hy y), which follows a turn of either sensor across the band.
// The narrow step keeps the matches within `tolerance` on each axis of that offset. Without a
// fit (too few matches to trust) the window is centred on zero offset.
struct seam_offset {
    bool fitted = false;
    double c[6] = {};  // ox, gx, hx, oy, gy, hy
    int support = 0;   // wide matches that agree with the fit
    double x(double px, double py) const { return c[0] + c[1] * px + c[2] * py; }
    double y(double px, double py) const { return c[3] + c[4] * px + c[5] * py; }
};
struct seam_matching {
    std::vector<cv::DMatch> kept;  // queryIdx into a, trainIdx into b
    int wide = 0;                  // matches passing the ratio test over the whole band
    // Points of a whose window about the offset holds two points of b alike (and not one point
    // found twice at two scales): a pattern repeating finer than the window; of `queries` points
    // with any point of b in their window.
    int repeats = 0, queries = 0;
    seam_offset offset;
};
seam_matching match_seam_bands(const std::vector<cv::KeyPoint>& a_keypoints, const cv::Mat& a_descriptors,
                               const std::vector<cv::KeyPoint>& b_keypoints, const cv::Mat& b_descriptors,
                               double tolerance);

// One match of a seam: the directions at which the renderings of sensor a and b show one feature.
struct seam_match {
    Eigen::Vector3d a, b;
};

struct seam_data {
    int pos_a = 0, pos_b = 0;  // panorama positions of the seam's sensors
    std::vector<seam_match> matches;
};

struct seam_outcome {
    bool used = false;   // enough matches, and joined to position 0
    int kept = 0;        // matches the robust fit kept as inliers
    double rms_deg = 0;  // their residual after the solve
};

struct joint_solution {
    std::vector<Eigen::Vector3d> delta;  // per position: yaw, pitch, roll change in degrees
    std::vector<bool> solved;            // per position: joined to position 0 by used seams
    std::vector<seam_outcome> seams;
};

// Solves the small rotations of every position but 0 together, with a Huber loss on the angle
// between the two directions of every match. response[p] maps a (yaw, pitch, roll) change in
// degrees of position p's table to its rotation vector in radians. Seams with fewer than
// min_matches matches drop out; positions no used seam joins to position 0 keep zero.
joint_solution solve_seams(int positions, const std::vector<seam_data>& seams,
                           const std::vector<Eigen::Matrix3d>& response, size_t min_matches);

// The scene's distance (millimetres from the rig's origin) a seam's matches show, once the two
// ends are turned by the rotation vectors turn_a and turn_b (radians): each match's two rays,
// from the sensors' centres through the points the tables place at stitch_mm, are intersected,
// and the median inverse distance taken. Infinity for a scene beyond what the baseline resolves,
// NaN without matches or centres apart.
double seam_scene_distance(const seam_data& seam, const Eigen::Vector3d& centre_a, const Eigen::Vector3d& centre_b,
                           const Eigen::Vector3d& turn_a, const Eigen::Vector3d& turn_b, double stitch_mm);

}  // namespace qvs
