// The numbers the exports return for each engine code, and how model codes enter the engine's scheme.
#include "cal.h"
#include "result_codes.h"

#include <gtest/gtest.h>

using namespace qvs::calib;

TEST(ResultCodes, ExportedNumberOfEveryCode) {
    // Pinned by the library's callers: these numbers must never move.
    const struct {
        result_code code;
        int exported;
    } cases[] = {
        {result_code::ok, 0},
        {result_code::failure, 1},
        {result_code::input_not_opened, 2},
        {result_code::output_not_opened, 3},
        {result_code::bad_contents, 4},
        {result_code::bad_argument, 5},
        {result_code::out_of_range, 6},
        // No exported counterpart: the caller sees an internal failure.
        {result_code::no_features, -1},
        {result_code::internal, -1},
        {result_code::not_run, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(exported_code(c.code), c.exported) << static_cast<int>(c.code);
}

TEST(ResultCodes, ModelCodesKeepTheirExportedNumbers) {
    // A model code used to pass through as if it were an engine code; the explicit mapping must give
    // the callers the same exported numbers as before.
    const struct {
        qvs::model_code model;
        result_code engine;
        int exported;
    } cases[] = {
        {qvs::model_code::ok, result_code::ok, 0},
        {qvs::model_code::input_not_opened, result_code::input_not_opened, 2},
        {qvs::model_code::output_not_opened, result_code::output_not_opened, 3},
        {qvs::model_code::invalid_content, result_code::bad_contents, 4},
        {qvs::model_code::not_created, result_code::bad_argument, 5},
        {qvs::model_code::unsupported, result_code::out_of_range, 6},
        // Numbers outside the scheme, as a cast from a stored or foreign int could produce.
        {static_cast<qvs::model_code>(1), result_code::internal, -1},
        {static_cast<qvs::model_code>(-1), result_code::internal, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_model_code(c.model), c.engine) << qvs::code_number(c.model);
        EXPECT_EQ(exported_code(from_model_code(c.model)), c.exported) << qvs::code_number(c.model);
    }
}

TEST(ResultCodes, FailuresNamedForWhatHappenedKeepTheNumbersCallersSaw) {
    // Picture loading and memory exhaustion used to borrow the names of other failures; the numbers they
    // were exported under stay, running out of memory under each export's own.
    const struct {
        result_code code;
        calib_export from;
        int exported;
    } cases[] = {
        {result_code::picture_not_opened, calib_export::none, 4},
        {result_code::wrong_picture_size, calib_export::none, 2},
        {result_code::missing_path, calib_export::none, 6},
        {result_code::mask_not_written, calib_export::mask_transform, 2},
        {result_code::out_of_memory, calib_export::none, -1},
        {result_code::out_of_memory, calib_export::cal, 5},
        {result_code::out_of_memory, calib_export::cal_prod, 5},
        {result_code::out_of_memory, calib_export::create_osd, 6},
        {result_code::out_of_memory, calib_export::lut_from_calibration, 5},
        {result_code::out_of_memory, calib_export::mask_transform, 3},
        {result_code::out_of_memory, calib_export::poly_from_calibration, 5},
        // Every other code keeps its number whichever export returns it.
        {result_code::bad_contents, calib_export::mask_transform, 4},
        {result_code::out_of_range, calib_export::cal, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exported_code(c.code, c.from), c.exported)
            << static_cast<int>(c.code) << " from " << static_cast<int>(c.from);
}

// Calibrations that ran to their end but cannot be trusted write their files and are exported as 20 and up;
// a board not found wrote nothing.
TEST(ResultCodes, UntrustedCalibrationsAreExportedFromTwenty) {
    const struct {
        result_code code;
        int exported;
        bool untrusted;
    } cases[] = {
        {result_code::pictures_exchanged, 20, true},  {result_code::fixture_radius_mismatch, 21, true},
        {result_code::unit_off_centre, 22, true},     {result_code::poor_fit, 23, true},
        {result_code::board_not_detected, 24, false}, {result_code::lenses_differ, 25, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exported_code(c.code, calib_export::cal), c.exported);
        EXPECT_EQ(untrusted(c.code), c.untrusted) << c.exported;
    }
}
