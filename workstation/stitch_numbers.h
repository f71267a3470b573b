// The camera's stitching values that the fine tuning uses as numbers. They come from the camera
// as texts and are taken only whole and inside the ranges the tuning can use: a wrong one would
// give wrong tables and wrong corrections sent back to the camera.
#pragma once

#include "dorvex.h"

// In 1/100 degree and full-size panorama pixels.
struct StitchNumbers {
    int fov_x = 0, fov_y = 0;
    int centre_x = 0, centre_y = 0;
};

// Panorama of the fine tuning, in full-size pixels.
constexpr int kTuningPanoramaWidth = 8160, kTuningPanoramaHeight = 3616;

// Reads FOVX (1..36000: the equirectangular canvas spans at most a full turn), FOVY (1..18000) and
// the centre (inside the panorama) from the eight values. False, with the log line
// "Camera stitching value <key> [<text>] is not a whole number in <low>..<high>." for each bad one,
// when the list is short or any value is not a whole number in its range.
bool ReadStitchNumbers(const StitchParameters& params, StitchNumbers& numbers);

// The decimal integer that is the whole text (blanks around it allowed), kept only inside low..high.
bool WholeNumberInRange(const std::string& text, int low, int high, int& value);
