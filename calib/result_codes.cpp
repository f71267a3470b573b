#include "result_codes.h"

#include <cmath>

namespace qvs {
namespace calib {

int map_result_code(int internal_code) {
    switch (internal_code) {
        case 0: return 0;
        case 1: return 1;
        case 3: return 2;
        case 4: return 3;
        case 5: return 4;
        case 6: return 5;
        case 7: return 6;
        default: return -1;
    }
}

double round_half_away(double x) {
    if (!std::isfinite(x)) return x;
    // From 2^52 on every double is already an integer.
    if (std::fabs(x) >= 4503599627370496.0) return x;
    double whole = std::trunc(x);
    double fraction = x - whole;  // exact: both lie within the same binade span
    if (fraction >= 0.5) return whole + 1.0;
    if (fraction <= -0.5) return whole - 1.0;
    return whole;
}

}  // namespace calib
}  // namespace qvs
