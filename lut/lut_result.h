#pragma once
// Results of the table library, named for what happened, and the one place that turns them into
// the numbers ZN_QVS_LutGenerate returns.

namespace qvs {

enum class model_code : int;  // model/cal.h

namespace lut {

enum class lut_result {
    ok,
    rejected_input,           // the checks refused the request, after printing one line that says why
    text_not_opened,          // the model could not open its input
    output_not_opened,        // the model could not open an output
    bad_calibration_text,     // the calibration text's contents are invalid
    model_not_created,        // the model could not make its calibration object
    unsupported_calibration,  // the calibration asks for what the model does not support
    out_of_memory,
    internal,  // anything else, a model code outside its scheme among them
};

constexpr bool failed(lut_result r) { return r != lut_result::ok; }

// A model code in the table library's terms.
[[nodiscard]] lut_result from_model_code(model_code code);

// The number ZN_QVS_LutGenerate returns for `r`. Two pairs share a number, as callers have always
// seen them: rejected_input and unsupported_calibration, model_not_created and out_of_memory.
[[nodiscard]] int exported_code(lut_result r);

}  // namespace lut
}  // namespace qvs
