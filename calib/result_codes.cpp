#include "result_codes.h"

#include "cal.h"

#include <cmath>

namespace qvs {
namespace calib {

int exported_code(result_code rc) {
    switch (rc) {
        case result_code::ok: return 0;
        case result_code::failure: return 1;
        case result_code::input_not_opened: return 2;
        case result_code::output_not_opened: return 3;
        case result_code::bad_contents: return 4;
        case result_code::bad_argument: return 5;
        case result_code::out_of_range: return 6;
        case result_code::no_features:
        case result_code::internal:
        case result_code::not_run: return -1;
    }
    return -1;
}

result_code from_model_code(model_code code) {
    switch (code) {
        case model_code::ok: return result_code::ok;
        case model_code::input_not_opened: return result_code::input_not_opened;
        case model_code::output_not_opened: return result_code::output_not_opened;
        case model_code::invalid_content: return result_code::bad_contents;
        // An object that could not be made: callers have always seen this as a bad argument.
        case model_code::not_created: return result_code::bad_argument;
        case model_code::unsupported: return result_code::out_of_range;
    }
    return result_code::internal;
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
