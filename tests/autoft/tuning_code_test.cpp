// The number the fine-tuning exports return for each of the tuning's results, and how the table
// library's numbers enter its scheme. Pinned by the library's callers: these numbers must never move.
#include "tuning_code.h"

#include <gtest/gtest.h>

using qvs::tuning_code;

TEST(TuningCodes, ExportedNumberOfEveryResult) {
    const struct {
        tuning_code code;
        int exported;
    } cases[] = {
        {tuning_code::ok, 0},
        {tuning_code::missing_record, -1},
        {tuning_code::rejected_config, -1},
        {tuning_code::stopped_by_error, -2},
        {tuning_code::tables_text_not_opened, 1},
        {tuning_code::tables_output_not_opened, 2},
        {tuning_code::tables_bad_calibration, 3},
        {tuning_code::tables_not_created, 4},
        {tuning_code::tables_refused, 5},
        {tuning_code::tables_internal, -1},
        {tuning_code::stitch_config_rejected, 4},
        {tuning_code::stitch_out_of_memory, 3},
        {tuning_code::too_many_tiles, 7},
        {tuning_code::picture_not_read, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(qvs::exported_code(c.code), c.exported) << static_cast<int>(c.code);
}

TEST(TuningCodes, TableLibraryNumbersPassThroughUnchanged) {
    const struct {
        int table;
        tuning_code code;
    } cases[] = {
        {0, tuning_code::ok},
        {1, tuning_code::tables_text_not_opened},
        {2, tuning_code::tables_output_not_opened},
        {3, tuning_code::tables_bad_calibration},
        {4, tuning_code::tables_not_created},
        {5, tuning_code::tables_refused},
        {-1, tuning_code::tables_internal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvs::from_table_code(c.table), c.code) << c.table;
        EXPECT_EQ(qvs::exported_code(qvs::from_table_code(c.table)), c.table) << c.table;
    }
    // A number the table library never returns is its internal failure.
    EXPECT_EQ(qvs::from_table_code(6), tuning_code::tables_internal);
}
