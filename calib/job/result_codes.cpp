/*
 * Turns the engine's result codes into the numbers the exported functions return, turns model
 * component codes into engine codes, and rounds half away from zero. exported_code maps several
 * codes onto one number, and only out_of_memory depends on which export returns it; a code without
 * an exported counterpart gives -1.
 */
#include "result_codes.h"

#include "cal.h"

#include <cmath>

namespace qvs {
namespace calib {

namespace {

// Each export has always reported running out of memory under its own number.
int out_of_memory_number(calib_export from) {
    // A calibration or lookup-table export gives 5, create_osd 6, mask_transform 3, and no export
    // gives -1.
    switch (from) {
        case calib_export::cal:
        case calib_export::cal_prod:
        case calib_export::lut_from_calibration:
        case calib_export::poly_from_calibration: return 5;
        case calib_export::create_osd: return 6;
        case calib_export::mask_transform: return 3;
        case calib_export::none: return -1;
    }
    // Reached only for a value outside the listed enumerators, for example an integer cast into
    // calib_export.
    return -1;
}

}  // namespace

// Many codes share one number: input_not_opened, wrong_picture_size and mask_not_written all give
// 2.
int exported_code(result_code rc, calib_export from) {
    switch (rc) {
        case result_code::ok: return 0;
        case result_code::failure: return 1;
        case result_code::input_not_opened:
        case result_code::wrong_picture_size:
        case result_code::mask_not_written: return 2;
        case result_code::output_not_opened: return 3;
        case result_code::bad_contents:
        case result_code::picture_not_opened: return 4;
        case result_code::bad_argument: return 5;
        case result_code::out_of_range:
        case result_code::missing_path: return 6;
        case result_code::out_of_memory: return out_of_memory_number(from);
        case result_code::pictures_exchanged: return 20;
        case result_code::fixture_radius_mismatch: return 21;
        case result_code::unit_off_centre: return 22;
        case result_code::poor_fit: return 23;
        case result_code::board_not_detected: return 24;
        case result_code::lenses_differ: return 25;
        case result_code::no_features:
        case result_code::internal:
        case result_code::not_run: return -1;
    }
    // Reached only for a value that is not a listed enumerator.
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
    // A model code value outside the listed ones is treated as an internal error, not as success.
    return result_code::internal;
}

// Worked examples: -2.5 truncates to -2 with fraction -0.5, so it gives -3; 2.49 gives whole 2 and
// fraction 0.49, so it stays 2. NaN and infinities come back unchanged.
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
