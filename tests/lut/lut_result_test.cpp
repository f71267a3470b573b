// The number ZN_QVS_LutGenerate returns for each of the table library's results, and how model
// codes enter its scheme. Pinned by the library's callers: these numbers must never move.
#include "cal.h"
#include "lut_result.h"

#include <gtest/gtest.h>

using namespace qvs::lut;

TEST(LutResults, ExportedNumberOfEveryResult) {
    const struct {
        lut_result result;
        int exported;
    } cases[] = {
        {lut_result::ok, 0},
        {lut_result::text_not_opened, 1},
        {lut_result::output_not_opened, 2},
        {lut_result::bad_calibration_text, 3},
        {lut_result::model_not_created, 4},
        {lut_result::out_of_memory, 4},
        {lut_result::rejected_input, 5},
        {lut_result::unsupported_calibration, 5},
        {lut_result::internal, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(exported_code(c.result), c.exported) << static_cast<int>(c.result);
}

TEST(LutResults, ModelCodesKeepTheirExportedNumbers) {
    const struct {
        qvs::model_code model;
        lut_result result;
        int exported;
    } cases[] = {
        {qvs::model_code::ok, lut_result::ok, 0},
        {qvs::model_code::input_not_opened, lut_result::text_not_opened, 1},
        {qvs::model_code::output_not_opened, lut_result::output_not_opened, 2},
        {qvs::model_code::invalid_content, lut_result::bad_calibration_text, 3},
        {qvs::model_code::not_created, lut_result::model_not_created, 4},
        {qvs::model_code::unsupported, lut_result::unsupported_calibration, 5},
        // Numbers outside the model's scheme, as a cast from a stored or foreign int could produce.
        {static_cast<qvs::model_code>(1), lut_result::internal, -1},
        {static_cast<qvs::model_code>(2), lut_result::internal, -1},
        {static_cast<qvs::model_code>(8), lut_result::internal, -1},
        {static_cast<qvs::model_code>(-1), lut_result::internal, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_model_code(c.model), c.result) << qvs::code_number(c.model);
        EXPECT_EQ(exported_code(from_model_code(c.model)), c.exported) << qvs::code_number(c.model);
    }
}
