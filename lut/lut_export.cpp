// The one export of libqvslut.
#include "lut_generate.h"
#include "qvs_lut.h"

#include <new>

extern "C" QVS_LUT_API int ZN_QVS_LutGenerate(znQVS_LUT_INPUT stLutInput, const uint64_t u64LutOutputVirAddr[]) {
    // No exception leaves the library: storage exhaustion is an allocation failure, anything else -1.
    try {
        return qvs::lut::generate_luts(stLutInput, u64LutOutputVirAddr);
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (...) {
        return -1;
    }
}
