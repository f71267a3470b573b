#pragma once
// Internals of the fine tuning shared with the tests: input check and overlap matching.

#include "qvs_autoft.h"
#include "stitch_model.h"
#include "tuning_code.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace qvs {

// Place of a cut rendering in the canvas, in canvas pixels.
struct strip_rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// ok, or rejected_config after printing the first failure.
[[nodiscard]] tuning_code check_auto_ft_config(znQVS_AUTO_FT_CONFIG config);

// A double truncated toward zero into 32 bits: NaN gives 0 and values beyond the range its ends.
int32_t trunc_to_int(double v);
// The stitch model of one sensor of the record on a canvas of the given size: sizes, projection,
// field of view and both rotations from the record, the centre and the table accuracy as given.
stitch_model_config one_sensor_model(const znQVS_STITCH_CONFIG& sc, uint32_t canvas_w, uint32_t canvas_h,
                                     int32_t centre_x, int32_t centre_y, int32_t accuracy);

// Runs one export's work so that no exception leaves the library: OpenCV reports some failures (a
// strip too small for the detector, a codec error) by throwing. Such a failure is one line and
// stopped_by_error.
template <typename Work>
[[nodiscard]] tuning_code run_guarded(Work&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n' || c == '\r') c = ' ';
        std::cout << "Auto fine tuning stopped by an error: " << what << std::endl;
    } catch (...) {
        std::cout << "Auto fine tuning stopped by an error" << std::endl;
    }
    return tuning_code::stopped_by_error;
}

// An enumeration field of a caller's record read as the 32-bit integer it is stored as: a
// value outside the enumerators is still a value to check, not undefined behaviour.
template <typename E>
int32_t stored_value(const E& field) {
    static_assert(sizeof(E) == sizeof(int32_t), "32-bit enumeration");
    int32_t v;
    std::memcpy(&v, &field, sizeof(v));
    return v;
}

// Matches A's descriptors against B's, keeps distinctive matches whose canvas positions lie
// within the tolerance, and returns their mean offset (A minus B). -1 and zero offsets when
// too few keypoints or matches.
[[nodiscard]] int match_overlap(const strip_rect& a_rect, cv::Mat a_descriptors,
                                const std::vector<cv::KeyPoint>& a_keypoints, const strip_rect& b_rect,
                                cv::Mat b_descriptors, const std::vector<cv::KeyPoint>& b_keypoints,
                                std::vector<cv::DMatch>& kept, double tolerance, double* dx, double* dy);

// Turns the mean offset of the chain up to a position into yaw and pitch (1/100 degree).
void offsets_to_angles(double acc_x, double acc_y, double fov_x, double fov_y, double width, double height, int rotate,
                       int32_t& yaw, int32_t& pitch);

// Direction (unit, cube frame) in which a sensor's table shows the centre of its picture of
// width x height pixels; false when the table shows the centre nowhere.
bool picture_centre_direction(const uint64_t* table, int accuracy, uint32_t width, uint32_t height, double dir[3]);

// Factor from the vertical offset at the overlap of two sensors with axes a and b to their
// relative tilt: 1 / cos of half the angle between the axes, at most 2.
double overlap_tilt_gain(const double a[3], const double b[3]);

}  // namespace qvs
