#pragma once
// What both tuning drivers do around their measuring: the caller's records checked and the scaled
// canvas worked out once, the tables generated into the caller's buffers, and the tables written
// out for inspection.

#include "auto_fine_tuning.h"
#include "qvs_autoft.h"
#include "stitch_model.h"
#include "tuning_code.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvs {

// One sensor's table as the caller's buffers hold it.
constexpr std::size_t tuning_table_bytes = QVS_LUT_BYTES;
static_assert(tuning_table_bytes == 4194304, "a sensor's table is 4 MiB");

// A checked configuration and the canvas the tuning renders on.
struct tuning_setup {
    znQVS_AUTO_FT_CONFIG config{};  // a private copy: the caller's record is never changed
    int n = 0;                      // sensors
    int accuracy = 0;               // the tables' accuracy as the record stores it
    // The panorama scaled by dScaleRatio, each size and the centre truncated.
    uint32_t canvas_w = 0, canvas_h = 0;
    int32_t centre_x = 0, centre_y = 0;
    double tolerance = 0;       // the largest accepted match offset per axis, in canvas pixels
    stitch_model_config model;  // one sensor's stitch model on that canvas
    // The caller's table buffers, sensors 0 .. n - 1; the rest zero. Every generation writes them.
    uint64_t addresses[QVS_AUTOFT_MAX_CAMERAS] = {};
};

// Checks both records and fills `setup`. A missing record prints "Input config ERROR! \n" and a
// rejected configuration the check's message and "Auto Fine Funing input check Error!".
[[nodiscard]] tuning_code prepare_tuning(const znQVS_AUTO_FT_CONFIG* in, const znQVS_AUTO_FT_OUTPUT* output,
                                         tuning_setup& setup);

// Which tables a generation makes, as its failure is told: "Originanl Lut Generate Error, Error
// code:N" for the calibration's own, "Fine Tuning Lut Generate Error, Error code:N" for tuned ones.
enum class table_stage { original, fine_tuning };

// The tables of `input` into the buffers at `addresses`.
[[nodiscard]] tuning_code generate_tables(const znQVS_LUT_INPUT& input, const uint64_t* addresses, table_stage stage);
// The tables of `base` with fine tuning on and exactly these rotations for sensors 0 .. n - 1.
[[nodiscard]] tuning_code generate_tables(const znQVS_LUT_INPUT& base, int n, const znQVS_ROTATION* rotation,
                                          const uint64_t* addresses, table_stage stage);

// Writes tables 0 .. n - 1, each to the file `format` names with its index (".\tmp\Ori_lut_%d.bin").
// A file that cannot be opened is told in `messages` ("can't open " and its name, a line each) and
// skipped. True when one of them failed for lack of memory.
bool dump_tables(const char* format, int n, const uint64_t* addresses, std::string& messages);

}  // namespace qvs
