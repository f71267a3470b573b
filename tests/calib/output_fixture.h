#pragma once
// Fixtures of the output tests: whole files read and written, the check that no temporary file was
// left behind, and an export run in a child process whose files may not grow past a byte limit, as
// on a full disk.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace output_files {

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// True when no file of the folder carries the temporary ".part" name of an unfinished output.
inline bool no_partial_files(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".part") != std::string::npos) return false;
    return true;
}

}  // namespace output_files

namespace output_limit {

// The export's result code, or -1000 when the child did not end normally. `memory_mib` above zero
// also caps the child's address space at what it maps before the export plus that much; `peak_kib`,
// when given, receives the child's peak resident memory.
inline int run(long limit_bytes, const std::vector<std::string>& export_args, long memory_mib = 0,
               long* peak_kib = nullptr) {
    std::vector<std::string> args = {OUTPUT_LIMIT_RUNNER, std::to_string(limit_bytes)};
    if (memory_mib > 0) args[1] += ":" + std::to_string(memory_mib);
    args.insert(args.end(), export_args.begin(), export_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1000;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1000;
    if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
    return static_cast<signed char>(WEXITSTATUS(status));
}

}  // namespace output_limit
