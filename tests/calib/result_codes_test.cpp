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
        int model;
        result_code engine;
        int exported;
    } cases[] = {
        {qvs::MODEL_OK, result_code::ok, 0},
        {qvs::MODEL_INPUT_NOT_OPENED, result_code::input_not_opened, 2},
        {qvs::MODEL_OUTPUT_NOT_OPENED, result_code::output_not_opened, 3},
        {qvs::MODEL_INVALID_CONTENT, result_code::bad_contents, 4},
        {qvs::MODEL_NOT_CREATED, result_code::bad_argument, 5},
        {qvs::MODEL_UNSUPPORTED, result_code::out_of_range, 6},
        {1, result_code::internal, -1},
        {-1, result_code::internal, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_model_code(c.model), c.engine) << c.model;
        EXPECT_EQ(exported_code(from_model_code(c.model)), c.exported) << c.model;
    }
}
