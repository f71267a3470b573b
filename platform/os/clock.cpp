/*
 * Reads the wall clock and sleeps through two replaceable seams, so tests can install their own
 * clock and sleeper. Each seam is copied out under one mutex and then called unlocked, so a seam
 * may itself call set_clock or set_sleeper without deadlock.
 */
#include "os/clock.h"

#include "os/blocking.h"

#include <mutex>
#include <thread>

namespace qvs::os {
namespace {

std::mutex& seam_mutex() {
    static std::mutex m;
    return m;
}
clock_source& clock_seam() {
    static clock_source c;
    return c;
}
sleeper& sleep_seam() {
    static sleeper s;
    return s;
}

}  // namespace

std::chrono::system_clock::time_point now() {
    clock_source c;
    {
        std::lock_guard<std::mutex> lock(seam_mutex());
        c = clock_seam();
    }
    // An empty seam means the system clock.
    return c ? c() : std::chrono::system_clock::now();
}

std::tm local_now() {
    const std::time_t t = std::chrono::system_clock::to_time_t(now());
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

void sleep_ms(int milliseconds) {
    // Marks the sleep as a blocking call whether or not a sleeper is set; without a sleeper, a
    // zero or negative wait returns at once.
    const blocking_call busy;
    sleeper s;
    {
        std::lock_guard<std::mutex> lock(seam_mutex());
        s = sleep_seam();
    }
    if (s)
        s(milliseconds);
    else if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Returns the previous seam so a test can put it back.
clock_source set_clock(clock_source source) {
    std::lock_guard<std::mutex> lock(seam_mutex());
    clock_source previous = std::move(clock_seam());
    clock_seam() = std::move(source);
    return previous;
}

sleeper set_sleeper(sleeper s) {
    std::lock_guard<std::mutex> lock(seam_mutex());
    sleeper previous = std::move(sleep_seam());
    sleep_seam() = std::move(s);
    return previous;
}

}  // namespace qvs::os
