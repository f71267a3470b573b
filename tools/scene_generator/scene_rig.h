#pragma once
// Synthetic textured scene seen by a known four-sensor fisheye rig: the pictures, the rig's
// calibration text and cube tables made by an independent projection, for tests, the demo
// and the benchmarks.

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvs_scene {

constexpr double pi = 3.141592653589793;

using vec3 = std::array<double, 3>;

// An equidistant fisheye sensor: image x along hu, image y along vu, optical axis a.
struct fisheye_sensor {
    vec3 centre{0, 0, 0};  // millimetres
    vec3 a{0, 0, 1};
    vec3 hu{1, 0, 0};
    vec3 vu{0, 1, 0};
    double f = 1100;  // pixels per radian
    double cx = 1919.5, cy = 1079.5;
    int width = 3840, height = 2160;
};

// The panorama the rig is built for, as the workstation configures it.
struct panorama_setup {
    uint32_t width = 8160, height = 3616;
    uint32_t fov_x = 36000, fov_y = 16000;
    int32_t ori_yaw = 0, ori_pitch = 0, ori_roll = 9000;
    int32_t rot_yaw = 6500, rot_pitch = 0, rot_roll = 0;
    float stitch_distance = 5.0f;  // metres; the scene sphere lies at this distance
    int sensor_shrink = 1;         // 3840 x 2160 sensors divided by this (quick fixtures)
    int sensors = 4;               // the first sensors of the rig that the tuning is given
    float scene_distance = 0.0f;   // metres from the rig to the scene sphere; 0: the stitching distance
};

// Four sensors spaced 90 degrees around the panorama's horizon, mounted a quarter turn off
// upright (the mounting that the tuning's rotation code 3 describes).
std::vector<fisheye_sensor> make_rig(const panorama_setup& pano);

// Turns a sensor the way a correction of (yaw, pitch) in 1/100 degree is applied to a
// calibration: about its horizontal picture axis by -pitch, then its vertical one by -yaw.
// A sensor mounted with an error (yaw, pitch) is thus fixed by exactly that correction.
fisheye_sensor turned(const fisheye_sensor& s, double yaw_centi, double pitch_centi);
// The same, then about its (turned) optical axis by -roll, as a roll correction is applied.
fisheye_sensor turned(const fisheye_sensor& s, double yaw_centi, double pitch_centi, double roll_centi);

// The calibration text of the rig (camera lines, then model lines).
std::string calibration_text(const std::vector<fisheye_sensor>& rig);

// The scene: a textured sphere of the stitching distance around the rig.
// Its texture is laid out in the panorama's own longitude and latitude, so the panorama of
// an error-free rig is the texture itself.
struct scene {
    cv::Mat texture;  // equirectangular over 360 x 180 degrees, 8-bit BGR
    double radius_mm = 5000;
    std::array<vec3, 3> frame{};  // rows: world direction to panorama-frame direction
    // A room in place of the sphere where room_half[0] > 0: a box of walls, floor and ceiling,
    // in the panorama frame (x right, y down, z back), its middle at room_centre (millimetres,
    // panorama frame) from the rig. Each point of it shows the texture of its own direction
    // from the rig.
    vec3 room_half{0, 0, 0};
    vec3 room_centre{0, 0, 0};
};
// The seed of the scene every rig fixture sees unless told otherwise.
constexpr unsigned default_scene_seed = 20261214;
scene make_scene(const panorama_setup& pano, unsigned seed = default_scene_seed);
// The sphere and frame of make_scene, without its texture.
scene untextured_scene(const panorama_setup& pano);
// Other textures on the same sphere, for scenes a tuning meets in the field: one of low
// contrast (the rich texture squeezed into a few grey levels), a brick wall, a regular grid of
// squares `period_deg` across, and gravel: stones of every size and shade strewn at random over
// the whole sphere, floor and ceiling included, much alike but never repeating; and grass: thin
// blades of many greens, dense and fine, as alike as natural texture gets.
enum class texture_kind { rich, low_contrast, brick, grid, blank, gravel, grass };
void retexture(scene& sc, texture_kind kind, double period_deg = 0.5, unsigned seed = default_scene_seed);
// Panorama-frame rotation of the setup (columns: panorama frame axes in world coordinates).
std::array<vec3, 3> panorama_rotation(const panorama_setup& pano);

// Direction seen by a pixel (unit vector), false beyond the lens's half-turn.
bool pixel_ray(const fisheye_sensor& s, double x, double y, vec3& ray);
// Pixel of a world point (millimetres).
void project_point(const fisheye_sensor& s, const vec3& p, double& x, double& y);
// Colour of the scene along a ray from a point inside the sphere.
cv::Vec3b scene_colour(const scene& sc, const vec3& origin, const vec3& ray);

cv::Mat render_sensor(const fisheye_sensor& s, const scene& sc);

// A cube table of the table library's layout made with this rig's own projection; weight
// 1023 inside the picture. accuracy 0: 253-sample faces, 1: 129.
void make_cube_table(const fisheye_sensor& s, double stitch_distance_m, int accuracy, uint64_t* table);

// Writes camera_<i>.jpg for every sensor of the rig into folder, and the calibration text
// "calibration.cal"; errors[i] = {yaw, pitch} in 1/100 degree applied to sensor i.
struct rig_fixture {
    std::vector<fisheye_sensor> nominal;
    std::vector<fisheye_sensor> actual;
    std::string text;
};
rig_fixture write_rig_pictures(const std::string& folder, const panorama_setup& pano,
                               const std::vector<std::array<double, 2>>& errors, int jpeg_quality = 95);
// The same with errors[i] = {yaw, pitch, roll}.
rig_fixture write_rig_pictures_turned(const std::string& folder, const panorama_setup& pano,
                                      const std::vector<std::array<double, 3>>& errors, int jpeg_quality = 95);

// Keeps, within this process, every picture file write_rig_pictures, write_rig_pictures_turned and
// write_scene_pictures write, and the last few textures they made: a sensor that sees a scene it
// saw before writes the same file's bytes again instead of rendering and encoding it once more.
// For test programs that render one rig many times; off by default, as a long-lived caller would
// only keep growing. Turned off, it renders every picture again until turned on.
void keep_rendered_pictures(bool on);

// Writes camera_<i>.jpg of each sensor into folder: the sensors see `geometry` (a scene whose
// texture is left empty) with the texture `make_texture` makes, which `texture_key` names (it
// must hold everything that texture depends on). The texture is made only where a picture is not
// kept (keep_rendered_pictures), and the files are those rendering every picture would write.
void write_scene_pictures(const std::string& folder, const std::vector<fisheye_sensor>& sensors, scene geometry,
                          const std::string& texture_key, const std::function<cv::Mat()>& make_texture,
                          int jpeg_quality = 95);

// What the overlaps show of mounting errors (yaw, pitch per sensor, 1/100 degree), before any
// tilt gain, from the rig's own projection alone: each pair's overlap (16 degrees wide, latitudes -55 to
// 55) sampled evenly, every point shown where each sensor's rendering through its true-rig
// table puts it, offsets beyond tolerance_px canvas pixels on either axis left out, the mean
// offsets chained from sensor 0 and turned into corrections for sensors mounted a quarter
// turn off upright. A tilt about a sensor's horizontal axis shows at an overlap 45 degrees off
// that axis as a vertical shift of only cos 45 of it, plus a shear that grows with latitude.
std::vector<std::array<double, 2>> predicted_corrections(const panorama_setup& pano,
                                                         const std::vector<std::array<double, 2>>& errors,
                                                         double canvas_width, double canvas_height,
                                                         double tolerance_px);

}  // namespace qvs_scene
