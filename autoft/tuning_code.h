#pragma once
// Results of the fine tuning, named for what happened, and the one place that turns them into the
// numbers its exports return. Three sources meet there: the tuning's own checks, the table
// library's export (whose number the tuning hands on), and the stitch model.

namespace qvs {

enum class tuning_code {
    ok,
    // The tuning's own.
    missing_record,    // a null configuration or output record
    rejected_config,   // the tuning's check refused the configuration, after printing one line
    stopped_by_error,  // an exception stopped the work (OpenCV reports some failures so)
    // The table library's export, as far as its number tells.
    tables_text_not_opened,    // the model could not open its input
    tables_output_not_opened,  // the model could not open an output
    tables_bad_calibration,    // the calibration text's contents are invalid
    tables_not_created,        // the calibration object not made, or memory ran out
    tables_refused,            // a rejected input, or a calibration the model does not support
    tables_internal,           // any other failure in the table library
    // The stitch model's.
    stitch_config_rejected,  // its checks or its context refused the configuration, or a table is missing
    stitch_out_of_memory,
    too_many_tiles,    // the canvas needs more tiles than the model renders
    picture_not_read,  // a sensor picture missing, unreadable or smaller than the sensor
    // A tuning that ran but cannot be trusted: nothing is corrected (exported as -3 and below).
    no_seam_measured,    // no seam kept enough matches to measure anything
    sensor_unsolved,     // a sensor has no measured seam joining it to the reference sensor
    scene_too_near,      // parallax the data cannot tell from a turn: the scene is too near to measure
    repetitive_pattern,  // the scene repeats finer than the matching can tell apart
};

constexpr bool failed(tuning_code r) { return r != tuning_code::ok; }

// The table library's exported number in the tuning's terms.
[[nodiscard]] tuning_code from_table_code(int table_code);

// The number the exports return for `r`, which the tuning's messages print too. Some results share
// a number, as callers have always seen them: the tuning's own refusals and the table library's
// internal failure -1; the table library's and the stitch model's refusals 4.
[[nodiscard]] int exported_code(tuning_code r);

}  // namespace qvs
