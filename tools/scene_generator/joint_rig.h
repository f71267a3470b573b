#pragma once
// Rendered rigs for the joint fine tuning: pictures with yaw, pitch and roll errors, a scene
// nearer or farther than the stitching distance, a blank wall over one seam; both exports run
// on the same pictures with their printed lines kept.

#include "rig_tuning.h"

#include <cmath>
#include <string>
#include <vector>

namespace qvs_scene {

using turns_t = std::vector<std::array<double, 3>>;  // per sensor: yaw, pitch, roll in 1/100 degree

// Half-size sensors on the workstation's 8160 x 3616 panorama: quick to render and tune.
panorama_setup small_rig();

void write_calibration(const std::string& folder, const std::vector<fisheye_sensor>& rig);

// Largest distance in pixels between two tables' positions where both show the picture.
double worst_table_difference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

struct joint_rig_options {
    double scale = 0.25;
    uint32_t max_offset = 20;              // full-size panorama pixels
    double blank_longitude = NAN;          // panorama longitude (degrees) of a blank wall 50 degrees wide
    std::vector<double> blank_longitudes;  // more such walls
    bool chain = false;                    // also run the chained offsets on the same pictures
    texture_kind texture = texture_kind::rich;
    double grid_period_deg = 0.5;  // of texture_kind::grid
    vec3 room_half{0, 0, 0};       // a room in place of the sphere (scene::room_half)
    vec3 room_centre{0, 0, 0};
    unsigned texture_seed = default_scene_seed;  // of make_scene and retexture: another seed, another scene
};

struct joint_run {
    tuning_result result;  // the joint export
    tuning_result chain;   // the chained offsets, when asked for
    std::string log;       // what the joint export printed through the standard stream
    double seconds = 0;    // the joint export's own time
};

// Writes the pictures (camera_<i>.jpg) and the calibration text run_joint tunes into folder.
void write_joint_pictures(const std::string& folder, const panorama_setup& pano, const turns_t& errors,
                          const joint_rig_options& options = {});

// Writes the pictures into folder `name` (made in the current folder) and tunes them.
joint_run run_joint(const std::string& name, const panorama_setup& pano, const turns_t& errors,
                    const joint_rig_options& options = {});

// The last "within" figures the joint export's log gives for a camera (three deviations of yaw,
// pitch and roll); false when it gives none.
bool stated_within(const std::string& log, int camera, double (&within)[3]);

int largest(const znQVS_ROTATION& r);
// Largest difference on any axis of the first n sensors between the corrections and the errors.
int worst_residual(const tuning_result& r, const turns_t& errors, int n);

}  // namespace qvs_scene
