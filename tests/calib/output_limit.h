#pragma once
// Runs an export in a child process whose files may not grow past a byte limit, as on a full disk.

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace output_limit {

// The export's result code, or -1000 when the child did not end normally.
inline int run(long limit_bytes, const std::vector<std::string>& export_args) {
    std::vector<std::string> args = {OUTPUT_LIMIT_RUNNER, std::to_string(limit_bytes)};
    args.insert(args.end(), export_args.begin(), export_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1000;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1000;
    return static_cast<signed char>(WEXITSTATUS(status));
}

}  // namespace output_limit
