#pragma once
// The exit codes of the QVS program, its own and documented in its usage text: the library's result
// never passes through as an exit code, since the same number means something else there.

namespace qvs_program {

enum class exit_code : int {
    success = 0,
    calibration_failed = 1,  // the library refused or failed; its result is printed by name
    bad_command_line = 2,
    result_not_written = 3,  // "qvsfile/result.txt" could not be written
};

constexpr int number(exit_code code) { return static_cast<int>(code); }

}  // namespace qvs_program
