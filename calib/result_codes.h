#pragma once
// Internal result codes of the calibration engine and their mapping to exported codes.

namespace qvs {
namespace calib {

enum result_code : int {
    RC_OK = 0,
    RC_FAILURE = 1,
    RC_NO_FEATURES = 2,
    RC_INPUT_NOT_OPENED = 3,
    RC_OUTPUT_NOT_OPENED = 4,
    RC_BAD_CONTENTS = 5,
    RC_BAD_ARGUMENT = 6,
    RC_OUT_OF_RANGE = 7,
    RC_INTERNAL = -1,
};

int map_result_code(int internal_code);

// Half away from zero, exact for every double (no x + 0.5 that could round up first).
double round_half_away(double x);

}  // namespace calib
}  // namespace qvs
