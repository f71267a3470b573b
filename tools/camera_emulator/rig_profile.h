#pragma once
// A camera that serves a real fine-tuning job: the synthetic four-sensor rig of the scene
// generator, mounted with known yaw and pitch errors. Its picture archive holds the rig's four
// sensor pictures, its factory calibration is the rig's calibration text (CR LF), and its
// calibration, capability, distance, mode and corrections documents admit that rig.
#include "camera_emulator.h"

#include <array>
#include <string>
#include <vector>

namespace qvs::emulator {

struct rig_profile {
    // Yaw and pitch mounting errors of sensors 0 .. 3 in 1/100 degree; a tuning that finds
    // them returns them as its corrections.
    std::vector<std::array<double, 2>> errors = {{0, 0}, {50, 50}, {-50, 60}, {50, 70}};
    // The distance of the scene around the rig, the camera's best stitching distance.
    int stitch_distance_m = 5;
    // Sets the work mode to "debug", which the tuning needs; false leaves the mode as it is.
    bool debug_work_mode = true;
};

// The folder's pictures "camera_0.jpg" .. "camera_3.jpg" and calibration text
// "calibration.cal" (as the scene generator writes them) become the camera's picture archive
// and factory calibration, the previews show the pictures, and the documents are set for the rig. False with the reason
// when the folder lacks one of them.
bool serve_rig_folder(camera_emulator& camera, const std::string& folder, const rig_profile& profile,
                      std::string& error);

// Renders the rig with the profile's errors into the folder, then serves it.
bool load_rig_profile(camera_emulator& camera, const std::string& folder, const rig_profile& profile,
                      std::string& error);

// The mounting errors left once the camera applies the corrections its corrections document
// holds (all zero corrections when it holds none, or holds them disabled).
std::vector<std::array<double, 2>> residual_errors(const camera_emulator& camera, const rig_profile& profile,
                                                   int channel = 1);

}  // namespace qvs::emulator
