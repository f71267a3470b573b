/*
 * Translates model codes into table results, and table results into the integers the export
 * returns, with one switch for each direction.
 */
#include "lut_result.h"

#include "cal.h"

namespace qvs::lut {

lut_result from_model_code(model_code code) {
    switch (code) {
        case model_code::ok: return lut_result::ok;
        case model_code::input_not_opened: return lut_result::text_not_opened;
        case model_code::output_not_opened: return lut_result::output_not_opened;
        case model_code::invalid_content: return lut_result::bad_calibration_text;
        case model_code::not_created: return lut_result::model_not_created;
        case model_code::unsupported: return lut_result::unsupported_calibration;
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast into
    // model_code.
    return lut_result::internal;
}

int exported_code(lut_result r) {
    switch (r) {
        case lut_result::ok: return 0;
        case lut_result::text_not_opened: return 1;
        case lut_result::output_not_opened: return 2;
        case lut_result::bad_calibration_text: return 3;
        case lut_result::model_not_created:
        case lut_result::out_of_memory: return 4;
        case lut_result::rejected_input:
        case lut_result::unsupported_calibration: return 5;
        case lut_result::internal: return -1;
    }
    // Reached likewise for a lut_result outside its enumerators, which gets the same -1 as
    // internal.
    return -1;
}

}  // namespace qvs::lut
