#pragma once
// Result codes of the calibration engine, and the one place that turns them into the numbers the
// library's exported functions return.

namespace qvs {

enum class model_code : int;  // model/cal.h

namespace calib {

enum class result_code : int {
    ok = 0,
    failure = 1,
    no_features = 2,
    input_not_opened = 3,
    output_not_opened = 4,
    bad_contents = 5,
    bad_argument = 6,
    out_of_range = 7,
    internal = -1,
    not_run = -2,  // a pose search worker that could not be started
    // Named for what happened; each is exported under the number callers have always seen for it.
    picture_not_opened = 8,  // a picture file that cannot be opened or decoded
    wrong_picture_size = 9,  // a picture that is not of the size the caller asked for
    missing_path = 10,       // no file name given
    out_of_memory = 11,      // memory ran out; its number depends on the export (calib_export)
    mask_not_written = 12,   // a mask picture whose output file could not be written whole
    // A calibration that ran to its end but cannot be trusted: its files are written as usual, and
    // the result says why (exported as 20 and up, numbers no earlier result used).
    pictures_exchanged = 20,       // a sensor's (or camera's) pictures fit another one's place better
    fixture_radius_mismatch = 21,  // the fixture's radius measured from the pictures is not the one given
    unit_off_centre = 22,          // the unit sits farther from the fixture's centre than it allows
    poor_fit = 23,                 // the reprojection error exceeds the job's bounds
    board_not_detected = 24,       // too few views showed the board the job names
    lenses_differ = 25,            // lenses of one kind differ beyond the job's ties, and the views fix not each alone
};

constexpr bool failed(result_code rc) { return rc != result_code::ok; }
// A calibration that ran to its end and wrote its files, but cannot be trusted: its reports are written too.
constexpr bool untrusted(result_code rc) {
    return rc == result_code::pictures_exchanged || rc == result_code::fixture_radius_mismatch ||
           rc == result_code::unit_off_centre || rc == result_code::poor_fit || rc == result_code::lenses_differ;
}

// The exports, where a code's exported number depends on which one returns it.
enum class calib_export {
    none,
    cal,
    cal_prod,
    create_osd,
    lut_from_calibration,
    mask_transform,
    poly_from_calibration
};

// The number an exported function returns for `rc`; codes without an exported counterpart give -1, and so
// does out_of_memory outside an export (`from` none).
int exported_code(result_code rc, calib_export from = calib_export::none);

// A model component code (cal.h) in this engine's terms: loading a calibration and writing one report
// their own scheme, and the two must not be confused by number.
[[nodiscard]] result_code from_model_code(model_code code);

// Half away from zero, exact for every double (no x + 0.5 that could round up first).
double round_half_away(double x);

}  // namespace calib
}  // namespace qvs
