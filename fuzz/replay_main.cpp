// Runs a fuzz target over its own seeds and over every file of the folders (or
// files) named on the command line: the saved crash inputs. A crash, a
// sanitizer report or a failed check ends the run with a failure.
//   replay [--write-seeds FOLDER] [FILE | FOLDER]...
#include "fuzz_target.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

int run_one(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

bool read_whole(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--write-seeds" && i + 1 < argc) {
            const fs::path folder = argv[++i];
            std::error_code ec;
            fs::create_directories(folder, ec);
            const auto seeds = fuzz_seeds();
            for (std::size_t k = 0; k < seeds.size(); ++k) {
                std::ofstream(folder / ("seed_" + std::to_string(k)), std::ios::binary) << seeds[k];
            }
            std::printf("%zu seeds written to %s\n", seeds.size(), folder.string().c_str());
            return 0;
        }
        // Named before any target changes the current folder.
        std::error_code ec;
        const fs::path path = fs::absolute(arg, ec);
        if (fs::is_directory(path, ec)) {
            for (const auto& e : fs::directory_iterator(path, ec))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
        } else {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    std::size_t count = 0;
    for (const std::string& seed : fuzz_seeds()) {
        run_one(seed);
        ++count;
    }
    for (const fs::path& p : inputs) {
        std::string content;
        if (!read_whole(p, content)) {
            std::cerr << "cannot read " << p.string() << std::endl;
            return 1;
        }
        run_one(content);
        ++count;
    }
    // The targets silence the standard C++ stream; the C one still reaches the caller.
    std::printf("%zu inputs ran\n", count);
    return 0;
}
