/*
 * Translates the table library's exported integer into tuning_code, and any tuning_code into the
 * integer the exports return. The two mappings agree on the library's codes 0 to 5. The tuning's
 * own results and the stitch model's results take other numbers, some of which they share.
 */
#include "tuning_code.h"

namespace qvs {

tuning_code from_table_code(int table_code) {
    switch (table_code) {
        case 0: return tuning_code::ok;
        case 1: return tuning_code::tables_text_not_opened;
        case 2: return tuning_code::tables_output_not_opened;
        case 3: return tuning_code::tables_bad_calibration;
        case 4: return tuning_code::tables_not_created;
        case 5: return tuning_code::tables_refused;
        // Any number outside 0 to 5 lands here, so exported_code gives -1 for it whatever it was.
        default: return tuning_code::tables_internal;  // -1, the only other number it returns
    }
}

int exported_code(tuning_code r) {
    switch (r) {
        case tuning_code::ok: return 0;
        case tuning_code::missing_record:
        case tuning_code::rejected_config: return -1;
        case tuning_code::stopped_by_error: return -2;
        case tuning_code::tables_text_not_opened: return 1;
        case tuning_code::tables_output_not_opened: return 2;
        case tuning_code::tables_bad_calibration: return 3;
        case tuning_code::tables_not_created: return 4;
        case tuning_code::tables_refused: return 5;
        case tuning_code::tables_internal: return -1;
        // Shares 4 with tables_not_created, and the next case shares 3 with
        // tables_bad_calibration, so the number alone cannot tell them apart.
        case tuning_code::stitch_config_rejected: return 4;
        case tuning_code::stitch_out_of_memory: return 3;
        case tuning_code::too_many_tiles: return 7;
        case tuning_code::picture_not_read: return 8;
        case tuning_code::no_seam_measured: return -3;
        case tuning_code::sensor_unsolved: return -4;
        case tuning_code::scene_too_near: return -5;
        case tuning_code::repetitive_pattern: return -6;
    }
    // Reached only by a value outside the enumerators, since each enumerator has a case above.
    return -1;
}

}  // namespace qvs
