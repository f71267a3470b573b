#pragma once
// The joint fine tuning's geometry and solve: the canvas geometry that turns canvas positions
// into directions, the response of a table to its fine-tuning angles, the tables' carrying of
// positions between canvas and sensor, and the robust solve of every sensor's rotation from the
// matches of every seam.

#include "qvs_autoft.h"
#include "stitch_model.h"

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvs {

// The tuning canvas as the stitch model lays it out: canvas pixel (x, y) shows the direction
// rotation * p(x, y) of the tables' frame, p being the projection's panorama-frame ray.
struct canvas_geometry {
    znQVS_PROJECTION_MODE projection = QVS_PROJECTION_EQUIRECTANGULAR;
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

// Where a table shows canvas positions (unwrapped columns) in the sensor picture, its pixel as
// the stitch model reads the table; NaN where the table leaves the position uncovered.
void canvas_to_sensor(const canvas_geometry& g, const uint64_t* table, int accuracy,
                      const std::vector<Eigen::Vector2d>& canvas, std::vector<Eigen::Vector2d>& sensor);
// The inverse, to the table's own positions: moves each canvas position, from the guess it
// holds, to where `table` puts the sensor pixel beside it, read to the words' whole precision
// (the stitch model's reading falls a 64th of a pixel short on average); NaN where none is found
// near the guess.
void sensor_to_canvas(const canvas_geometry& g, const uint64_t* table, int accuracy,
                      const std::vector<Eigen::Vector2d>& sensor, std::vector<Eigen::Vector2d>& canvas);

// One match of a seam: the directions at which the renderings of sensor a and b show one feature.
struct seam_match {
    Eigen::Vector3d a, b;
};

struct seam_data {
    int pos_a = 0, pos_b = 0;  // panorama positions of the seam's sensors
    std::vector<seam_match> matches;
};

struct seam_outcome {
    bool used = false;      // enough matches, and joined to position 0
    int kept = 0;           // matches the robust fit kept as inliers
    double rms_deg = 0;     // their residual after the solve
    double median_deg = 0;  // the median residual of all its matches after the solve, kept or not
    // With the sensors' centres: whether the solve took the seam's scene as lying at one distance
    // (measured, in millimetres from the rig's origin), or left every match its own depth because
    // the distance changes along the seam.
    bool one_distance = false;
    double distance_mm = 0;
};

// How the solve's reweighted iterations are run. The defaults are the tuning's own.
struct seam_solve_settings {
    double huber_width = 1.345;               // corner of the Huber loss, in robust deviations of the residuals
    double least_corner_deg = 0.002;          // the corner never lower, so a near-perfect fit keeps its matches whole
    int iterations = 12;                      // reweighted solves at most
    double stop_change_deg = 1e-4;            // an iteration changing no angle by more than this ends it; 0: never
    int stall_iterations = 3;                 // this many iterations in a row without a change below the least
                                              // so far end it as stalled (the weights cycle); 0: never
    double inlier_corners = 3;                // a match within this many corners of the fit is kept as an inlier
    double one_distance_ratio = 2;            // a seam's scene lies at one distance while the spread of its
                                              // matches along the baseline stays within this many times the
                                              // spread across it
    double one_distance_agreement_deg = 0.1;  // taking the seams' scenes as one distance each may move
                                              // a turn this far beyond three deviations of the free
                                              // depths' answer
    double block_deg = 10;                    // matches whose rays lie within this angle of each other about
                                              // their seam's baseline share their errors, for the turns'
                                              // uncertainty
    double disagree_scatter = 5;              // a seam whose median residual after the solve lies beyond this
    double disagree_floor_deg = 0.1;          // many times its matches' own scatter, and beyond this, disagrees
                                              // with the others
    double stitching_distance_deg = 0.03;     // a closed ring whose every seam's parallax lies within
                                              // this of the stitching distance's: the matches are
                                              // taken at that distance
};

enum class seam_stop_reason {
    nothing_to_solve,  // no position joined to position 0 beyond it, or no match
    iteration_cap,     // every iteration ran, the last still changing an angle beyond stop_change_deg
    converged,         // an iteration changed no angle by more than stop_change_deg
    stalled,           // the change stopped shrinking above stop_change_deg: the weights cycle
};
// "nothing to solve", "iteration cap reached", "converged" or "stalled".
const char* seam_stop_text(seam_stop_reason reason);

// What the solve did, for the run log and for measurements.
struct seam_solve_summary {
    seam_stop_reason reason = seam_stop_reason::nothing_to_solve;
    int iterations = 0;
    double final_change_deg = 0;         // largest angle change of the last iteration
    int matches = 0;                     // of the used seams
    int kept = 0;                        // within inlier_corners of the fit
    int down_weighted = 0;               // beyond the Huber corner at the end
    double corner_deg = 0;               // the Huber corner at the end
    bool parallax = false;               // the sensors' centres were known and the parallax modelled
    bool at_stitching_distance = false;  // every seam's scene found there, and the matches taken there
};
// One line for the run log, without the line end, such as "Joint fine tuning solve: converged
// after 4 iterations, last change 0.00003 degree; 812 matches, 790 kept, 35 down-weighted
// beyond 0.0123 degree; parallax modelled" (or "scene at the stitching distance", or "parallax not
// modelled" without the sensors' centres).
std::string seam_summary_line(const seam_solve_summary& summary);

// Where the sensors sit, for the parallax between them: per position, the centre in millimetres
// in the tables' frame, and the distance at which the tables join the sensors' pictures.
struct seam_rig {
    std::vector<Eigen::Vector3d> centres;
    double stitch_mm = 0;
};

struct joint_solution {
    std::vector<Eigen::Vector3d> delta;  // per position: yaw, pitch, roll change in degrees
    std::vector<bool> solved;            // per position: joined to position 0 by used seams
    std::vector<seam_outcome> seams;
    // Per position: one standard deviation of delta (degrees), with the parallax modelled, from the
    // residuals as they are, the matches of each stretch of a seam taken together (they share their
    // errors), through the geometry; a large one means too few or too scattered matches, or a turn
    // the matches cannot tell from the scene's depth.
    std::vector<Eigen::Vector3d> sigma_deg;
    seam_solve_summary summary;
};

// Solves the small rotations of every position but 0 together, with a Huber loss on the angle
// between the two directions of every match. response[p] maps a (yaw, pitch, roll) change in
// degrees of position p's table to its rotation vector in radians. Seams with fewer than
// min_matches matches drop out; positions no used seam joins to position 0 keep zero.
//
// With the sensors' centres (rig), a match is the two rays from the sensors' centres that meet
// at its scene point, at a depth of its own: a turn is fitted only to what no depth explains
// (the rays' failure to meet, across the plane of the baseline). Where a seam's matches show one
// distance along the seam, that distance is solved for too and the matches' shift along the
// baseline tells turns as well; the seam is left at free depths where the distance changes along
// it, or where taking it as one changes the turns beyond what the free depths allow. A closed
// ring whose every seam shows the stitching distance is solved as without the rig. Without the
// rig, every match is taken at the stitching distance.
joint_solution solve_seams(int positions, const std::vector<seam_data>& seams,
                           const std::vector<Eigen::Matrix3d>& response, size_t min_matches,
                           const seam_solve_settings& settings = {}, const seam_rig* rig = nullptr);

// A seam whose matches the solve leaves far beyond their own scatter (scatter_deg[s]: of the
// seam's matches about its own offset fit, NaN where unknown) disagrees with the others, as a
// seam matched a period off does: the worst such seam loses its matches and the rest are solved
// again, until none is left. `solution` is the solve of `seams` with these arguments, and is
// replaced. Returns, per seam, why it was left out ("residual 0.8000 degree after the solve, far
// beyond its matches' scatter of 0.0200 degree"), or nothing.
std::vector<std::string> drop_disagreeing_seams(int positions, std::vector<seam_data>& seams,
                                                const std::vector<double>& scatter_deg,
                                                const std::vector<Eigen::Matrix3d>& response, size_t min_matches,
                                                const seam_solve_settings& settings, const seam_rig& rig,
                                                joint_solution& solution);

// Kept matches on a seam below which a turn is taken as unknown for want of them.
constexpr int seam_few_matches = 150;

// Why the turn of position `pos` (camera `camera` of the log) is not known well enough (three
// deviations `widest_deg`), and what would help, for the failure line. Of the position's used
// seams: the one with the fewest kept matches holding fewer than seam_few_matches: "too few
// matches", a larger scale finds more; else a seam whose scene is near and changes its distance
// along it: the turn "cannot be told from the scene's depth" there, a scene farther away helps;
// else (the scene at one distance, or far): "the matches scatter too much", a larger scale places
// them more finely. At the largest scale (1) the line asks for more or sharper detail instead.
std::string uncertain_turn_reason(const std::vector<seam_data>& seams, const joint_solution& solution,
                                  const std::vector<Eigen::Matrix3d>& response, const seam_rig& rig, int pos,
                                  int camera, double widest_deg, double scale);

// The scene's distance (millimetres from the rig's origin) a seam's matches show, once the two
// ends are turned by the rotation vectors turn_a and turn_b (radians): each match's two rays,
// from the sensors' centres through the points the tables place at stitch_mm, are intersected,
// and the median inverse distance taken. Infinity for a scene beyond what the baseline resolves,
// NaN without matches or centres apart.
double seam_scene_distance(const seam_data& seam, const Eigen::Vector3d& centre_a, const Eigen::Vector3d& centre_b,
                           const Eigen::Vector3d& turn_a, const Eigen::Vector3d& turn_b, double stitch_mm);

}  // namespace qvs
