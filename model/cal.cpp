/*
 * Makes a calibration model, loads it and checks it. The flag chooses the scaled calibration-text
 * reader or the project reader. After load, only rigs of 1 to 8 cameras are accepted.
 */
#include "cal.h"

#include "pt_cal.h"
#include "tarvel_cal_file.h"

#include <iostream>
#include <new>

namespace qvs {

model_code create_cal(std::unique_ptr<cal>& out, const char* path, bool tarvel, float scale) {
    if (tarvel)
        out.reset(new (std::nothrow) tarvel_cal_file(scale));
    else
        out.reset(new (std::nothrow) pt_cal());
    // A nothrow new gives null instead of throwing, reported as not_created.
    if (out == nullptr) {
        std::cout << "Failed to allocate cal object" << std::endl;
        return model_code::not_created;
    }
    const model_code status = out->load(path);
    if (status != model_code::ok) {
        std::cout << "Loading Calibration data failed" << std::endl;
        return status;
    }
    const std::size_t count = out->size();
    if (count >= 1 && count <= 8) return model_code::ok;
    std::cout << "Number of cameras must be in range 1..8, got: " << count << std::endl;
    out.reset();
    return model_code::unsupported;
}

}  // namespace qvs
