// Settings files as a hostile user of the machine leaves them: a FIFO (opening it to read waits
// for a writer), megabytes of line ends, one endless line. A step that may open them runs under a
// watchdog that feeds such a FIFO after a while, so a reader that waits ends the test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile_settings {

inline bool make_fifo(const std::string& path) {
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// `bytes` bytes of `fill` (line ends by default), written a block at a time.
inline bool write_filled(const std::string& path, std::size_t bytes, char fill = '\n', const std::string& head = {}) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    const std::string block(1 << 20, fill);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out);
}

// Runs the step and gives its duration; a reader the step leaves waiting on one of `fifos` is released
// after `release_after` (its writer opens and closes), so the step always ends.
inline std::chrono::milliseconds
timed_with_fifo_watchdog(const std::vector<std::string>& fifos, const std::function<void()>& step,
                         std::chrono::milliseconds release_after = std::chrono::milliseconds(5000)) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, release_after, [&] { return done; })) return;
        lock.unlock();
        // A reader is waiting: a writer that comes and goes gives it the end of the file. Until
        // the step ends, in case it opens the FIFO again.
        for (;;) {
            for (const auto& fifo : fifos) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
            std::unique_lock<std::mutex> again(m);
            if (cv.wait_for(again, std::chrono::milliseconds(20), [&] { return done; })) return;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    step();
    const auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

}  // namespace hostile_settings
