#pragma once
// How far this process's resident memory rose during a step: the kernel's high-water mark is
// reset first, then read after the step (Linux).
#include <fstream>
#include <string>

namespace peak_memory {

inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Starts a measurement; false when the system offers none.
inline bool reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear) && status_kib("VmHWM") >= 0;
}

// A step whose peak growth is measured: construct before, read growth_kib() after.
class growth {
public:
    growth() : ok_(reset()), start_(status_kib("VmRSS")) {}
    bool available() const { return ok_ && start_ >= 0; }
    long kib() const { return status_kib("VmHWM") - start_; }

private:
    bool ok_;
    long start_;
};

}  // namespace peak_memory
