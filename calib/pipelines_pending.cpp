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

}  // namespace calib
}  // namespace qvs
