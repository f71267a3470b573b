#pragma once
// Clock and sleep seams: the program asks these for the time and for pauses so
// tests can set the date and skip the waiting.
#include <chrono>
#include <ctime>
#include <functional>

namespace qvs::os {

using clock_source = std::function<std::chrono::system_clock::time_point()>;
using sleeper = std::function<void(int milliseconds)>;

std::chrono::system_clock::time_point now();
// The local calendar time of now().
std::tm local_now();
void sleep_ms(int milliseconds);

// Empty functions restore the real clock and the real sleep; each returns the previous one.
clock_source set_clock(clock_source source);
sleeper set_sleeper(sleeper s);

}  // namespace qvs::os
