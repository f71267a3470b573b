#pragma once
// The production job's calibration sets for a fixture's pictures, for the tests and measuring programs that
// call the job itself rather than its export.

#include "job_file.h"

#include <cstdint>
#include <vector>

namespace prod_fixture {

// One single-picture calibration set per sensor picture, numbered from 1, as the production job reads them.
inline std::vector<qvs::calib::calibration_set> sets_for(const std::vector<const char*>& paths) {
    std::vector<qvs::calib::calibration_set> sets;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        qvs::calib::calibration_set s;
        qvs::calib::set_file_entry e;
        e.id = static_cast<std::int32_t>(i + 1);
        e.files.push_back(paths[i]);
        s.cameras.push_back(e);
        sets.push_back(s);
    }
    return sets;
}

}  // namespace prod_fixture
