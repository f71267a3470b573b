#pragma once
// Outside programs: started from an argument vector with no shell in between,
// with no window of their own, inheriting the standard streams, environment and
// current folder.
#include <string>
#include <vector>

namespace qvs::os {

constexpr int wait_forever = -1;

struct process_outcome {
    bool started = false;
    bool timed_out = false;  // the limit passed; the program was killed
    int exit_code = -1;      // -1 when it did not start, was killed or the code is unreadable
    int error_number = 0;    // errno of a failed start
};

// A started program; pid 0 when it did not start.
struct started_program {
    int pid = 0;
    int error_number = 0;  // errno of a failed start
};

// argv[0] is the program: a path, or a bare name looked up in PATH.
// A non-empty working_folder becomes the program's current folder.
started_program start_program(const std::vector<std::string>& argv, const std::string& working_folder = {});
// The same, with the program's standard input read from `input`, an open descriptor of the caller's
// (it stays open), from wherever that descriptor stands.
started_program start_program_reading(const std::vector<std::string>& argv, int input);
// Waits for a started program. timeout_ms: wait_forever, or the longest wait
// before the program is killed.
process_outcome wait_program(const started_program& program, int timeout_ms = wait_forever);
// Both in one.
process_outcome run_program(const std::vector<std::string>& argv, int timeout_ms = wait_forever);

// Splits a command-line text into arguments: blanks separate, double quotes
// group, a backslash before a quote makes it literal.
std::vector<std::string> split_command_line(const std::string& text);

}  // namespace qvs::os
