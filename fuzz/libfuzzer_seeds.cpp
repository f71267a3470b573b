// Linked into the libFuzzer programs only: an empty corpus folder named on the
// command line is first filled with the target's own seeds.
#include "fuzz_target.h"

#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    namespace fs = std::filesystem;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        std::error_code ec;
        if (arg[0] == '-' || !fs::is_directory(arg, ec) || !fs::is_empty(arg, ec)) continue;
        const auto seeds = fuzz_seeds();
        for (std::size_t k = 0; k < seeds.size(); ++k)
            std::ofstream(fs::path(arg) / ("seed_" + std::to_string(k)), std::ios::binary) << seeds[k];
    }
    return 0;
}
