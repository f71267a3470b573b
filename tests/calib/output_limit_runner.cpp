// Calls one export of the library with the process's file size limited to the first argument, so
// its writes fail part-way; the export's result code is the exit status. A first argument LIMIT:MIB
// also caps the address space at what the process maps before the export plus MIB mebibytes (not
// under the sanitizers, whose shadow memory the cap would starve).
//   output_limit_runner LIMIT osd SOURCE DESTINATION WIDTH HEIGHT
//   output_limit_runner LIMIT mask INPUT OUTPUT
//   output_limit_runner LIMIT lut CALIBRATION MASK_PREFIX OUTPUT_PREFIX SCALE LOW_ACCURACY FORMAT
//   output_limit_runner LIMIT poly CALIBRATION MASK_PREFIX OUTPUT_PREFIX SCALE FORMAT
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) return 100;
    const rlim_t limit = std::strtoul(argv[1], nullptr, 10);
    const rlimit l{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &l) != 0) return 101;
    const char* memory = std::strchr(argv[1], ':');
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing us
    void* lib = dlopen(QVSCALIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return 102;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (memory != nullptr) {
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                           (static_cast<rlim_t>(std::strtoul(memory + 1, nullptr, 10)) << 20);
        const rlimit a{cap, cap};
        if (pages == 0 || setrlimit(RLIMIT_AS, &a) != 0) return 104;
    }
#else
    (void)memory;
#endif
    const std::string which = argv[2];
    int rc = 103;
    if (which == "osd" && argc == 7) {
        auto f = reinterpret_cast<int (*)(const char*, const char*, int, int)>(dlsym(lib, "znQVS_CreateOsd"));
        rc = f(argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
    } else if (which == "mask" && argc == 5) {
        auto f =
            reinterpret_cast<int (*)(int, const char* const*, const char* const*)>(dlsym(lib, "znQVS_MaskTransform"));
        rc = f(1, &argv[3], &argv[4]);
    } else if (which == "lut" && argc == 9) {
        auto f = reinterpret_cast<int (*)(const char*, const char*, const char*, float, int, int)>(
            dlsym(lib, "znQVS_LutFromCalibration"));
        rc = f(argv[3], argv[4], argv[5], std::strtof(argv[6], nullptr), std::atoi(argv[7]), std::atoi(argv[8]));
    } else if (which == "poly" && argc == 8) {
        auto f = reinterpret_cast<int (*)(const char*, const char*, const char*, float, int)>(
            dlsym(lib, "znQVS_PolyFromCalibration"));
        rc = f(argv[3], argv[4], argv[5], std::strtof(argv[6], nullptr), std::atoi(argv[7]));
    }
    std::fflush(stdout);
    return rc & 0xff;
}
