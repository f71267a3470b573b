// Placeholders for jobs whose pipelines are not part of this library yet: each says so and fails.
#include "pipelines.h"

#include <iostream>

namespace qvs {
namespace calib {

namespace {
int not_available(const char* job) {
    std::cout << job << " is not available in this build" << std::endl;
    return 1;
}
}  // namespace

int run_cal(const char*, const std::vector<camera_info>&, const std::vector<calibration_set>&, qa_measures&) {
    return not_available("Desk calibration");
}
int lut_from_calibration(const char*, const char*, const char*, float, int, bool) {
    return not_available("Lookup-table output");
}
int poly_from_calibration(const char*, const char*, const char*, float, bool) {
    return not_available("Polygon output");
}
int create_osd(const char*, const char*, int, int) { return not_available("Polar unwrap"); }
int mask_transform(int, const char* const*, const char* const*) { return not_available("Mask transform"); }

}  // namespace calib
}  // namespace qvs
