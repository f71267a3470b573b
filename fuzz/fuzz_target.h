#pragma once
// One fuzz target: a parser of outside input fed arbitrary bytes. Each target
// file defines the libFuzzer entry point and its own seed inputs; the same file
// builds into a libFuzzer program (clang) and into a replay program that every
// build runs under ctest over the seeds and the saved crash inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Small valid (and a few known-hostile) inputs the fuzzer starts from.
std::vector<std::string> fuzz_seeds();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A broken promise of the code under test: reported like a sanitizer finding.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// Silences what the parsers print for bad input, which would only slow a run down.
void fuzz_quiet_output();

// A folder of this process's own, removed at exit, made the current folder, so
// targets that read files and folders named by their input stay inside it.
const std::string& fuzz_work_folder();
