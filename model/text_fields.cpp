/*
 * Prints the refusal messages both readers share: a line that is too long, and a sensor too large
 * in whole or fractional sides.
 */
#include "text_fields.h"

#include <iostream>

namespace qvs {

void report_line_too_long() {
    std::cout << "Calibration text line longer than " << longest_cal_line << " characters" << std::endl;
}

namespace {

// One body serves both overloads, so both print the same text.
template <typename Side>
void report_sides(Side width, Side height) {
    std::cout << "Sensor size " << width << " x " << height << " is larger than " << largest_sensor_side << " x "
              << largest_sensor_side << ", the largest a sensor can be" << std::endl;
}

}  // namespace

void report_sensor_too_large(int width, int height) { report_sides(width, height); }

void report_sensor_too_large(double width, double height) { report_sides(width, height); }

}  // namespace qvs
