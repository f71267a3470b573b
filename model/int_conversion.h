#pragma once
// Conversions of numbers read from files to int. Converting a floating value
// that no int can hold is undefined, so these decide what such a value gives.
#include <climits>
#include <cmath>

namespace qvs {

// Truncated toward zero and held to the int range; NaN gives 0.
inline int truncate_to_int_saturated(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// A picture side in pixels, truncated toward zero; -1 (the getters' "invalid") when no int can hold it.
inline int picture_side_to_int(double v) {
    if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return -1;
    return static_cast<int>(v);
}

}  // namespace qvs
