// The one export of libqvslut.
#include "lut_generate.h"
#include "lut_result.h"
#include "qvs_lut.h"

#include <new>

// Takes the input structure by value and one table address per sensor, and returns the
// exported_code number.
extern "C" QVS_LUT_API int ZN_QVS_LutGenerate(znQVS_LUT_INPUT stLutInput, const uint64_t u64LutOutputVirAddr[]) {
    using qvs::lut::lut_result;
    // No exception leaves the library.
    lut_result result;
    // bad_alloc becomes 4 through out_of_memory; any other exception becomes -1 through internal.
    try {
        result = qvs::lut::generate_luts(stLutInput, u64LutOutputVirAddr);
    } catch (const std::bad_alloc&) {
        result = lut_result::out_of_memory;
    } catch (...) {
        result = lut_result::internal;
    }
    return qvs::lut::exported_code(result);
}
