#pragma once
// Turning a sensor's model about its own picture axes, for the fine-tuning corrections.
// Each returns a turned copy; the centre stays where it is. Angles in radians.

#include "camera_model.h"

namespace qvs::lut {

camera_model rotate_model_pitch(const camera_model& model, double angle);  // about the horizontal picture axis
camera_model rotate_model_yaw(const camera_model& model, double angle);    // about the vertical picture axis
camera_model rotate_model_roll(const camera_model& model, double angle);   // about the camera axis A

}  // namespace qvs::lut
