// File mode of the play library: OpenCV's video reader on a play thread per port.
#include "plv_file.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// One port's file playing, at the same index as its port; mutex guards the flags, position and
// callback that the caller's threads and the play thread share.
struct file_port {
    std::mutex mutex;
    std::condition_variable wake;
    cv::VideoCapture reader;
    bool open = false;
    bool stop = false;
    bool seek = false;
    // A fraction of the file from 0 to 1, turned into a frame number by multiplying it by
    // frame_count.
    double seek_pos = 0;
    double fps = 25;
    // 0 when the reader reports no count; a seek then always lands on frame 0.
    double frame_count = 0;
    PLV_FILE_END_CALLBACK end = nullptr;
    void* end_user = nullptr;
    std::thread thread;
};

file_port g_files[PLV_MAX_PORTS];

file_port* file_of(std::int32_t n) {
    // Only ports taken with PLV_GetPort get their file state.
    if (n < 0 || n >= PLV_MAX_PORTS || !plyvora::detail::port_in_use(n)) return nullptr;
    return &g_files[n];
}

void play_loop(std::int32_t n, file_port* f) {
    using clock = std::chrono::steady_clock;
    // The period is fixed when the thread starts: 25 fps gives 40 ms.
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / f->fps));
    auto next = clock::now();
    cv::Mat frame;
    for (;;) {
        bool got = false;
        {
            std::unique_lock<std::mutex> lock(f->mutex);
            if (f->stop) return;
            // Seek and read share the lock, so PLV_SetPlayPos and closing cannot change the reader
            // in the middle of a read.
            if (f->seek) {
                f->reader.set(cv::CAP_PROP_POS_FRAMES, f->seek_pos * f->frame_count);
                f->seek = false;
            }
            got = f->reader.read(frame);
        }
        if (!got) {
            PLV_FILE_END_CALLBACK end;
            void* user;
            {
                std::lock_guard<std::mutex> lock(f->mutex);
                end = f->end;
                user = f->end_user;
            }
            // Without the port's lock: the callback may set the play position.
            if (end) end(n, user);
            std::unique_lock<std::mutex> lock(f->mutex);
            // At the end the picture stays until the position is set again or playing stops.
            f->wake.wait(lock, [&] { return f->stop || f->seek; });
            // The schedule restarts from now, so playing after the pause does not rush frames to
            // catch up.
            next = clock::now();
            continue;
        }
        // Shown without the port's lock, so a slow display never blocks PLV_SetPlayPos.
        plyvora::detail::show_frame(n, &frame);
        // Adding to the last deadline instead of to now keeps the time spent showing from slowing
        // the pace.
        next += period;
        std::unique_lock<std::mutex> lock(f->mutex);
        // wait_until returns true only when stop is set before the deadline; otherwise the next
        // frame is read.
        if (f->wake.wait_until(lock, next, [&] { return f->stop; })) return;
    }
}

}  // namespace

PLV_BOOL PLV_OpenFile(std::int32_t nPort, const char* sFileName) {
    file_port* f = file_of(nPort);
    if (!f) return 0;
    if (!sFileName || !*sFileName) return plyvora::detail::set_error(nPort, PLV_PARA_OVER), 0;
    std::lock_guard<std::mutex> lock(f->mutex);
    if (f->open) return plyvora::detail::set_error(nPort, PLV_ORDER_ERROR), 0;
    // Reading one frame proves that the file decodes; the position then goes back to frame 0.
    if (!f->reader.open(sFileName, cv::CAP_FFMPEG)) return plyvora::detail::set_error(nPort, PLV_FILE_OPEN_FAIL), 0;
    cv::Mat probe;
    if (!f->reader.read(probe) || probe.empty()) {
        f->reader.release();
        return plyvora::detail::set_error(nPort, PLV_FILE_OPEN_FAIL), 0;
    }
    f->reader.set(cv::CAP_PROP_POS_FRAMES, 0);
    const double fps = f->reader.get(cv::CAP_PROP_FPS);
    // Rates outside 0.5 to 1000 are treated as unknown and replaced with 25.
    f->fps = fps > 0.5 && fps < 1000 ? fps : 25;
    f->frame_count = std::max(0.0, f->reader.get(cv::CAP_PROP_FRAME_COUNT));
    f->open = true;
    f->stop = f->seek = false;
    return 1;
}

PLV_BOOL PLV_CloseFile(std::int32_t nPort) {
    file_port* f = file_of(nPort);
    if (!f) return 0;
    plyvora::detail::file_close(nPort);
    return 1;
}

PLV_BOOL PLV_SetFileEndCallback(std::int32_t nPort, PLV_FILE_END_CALLBACK fEnd, void* pUser) {
    file_port* f = file_of(nPort);
    if (!f) return 0;
    std::lock_guard<std::mutex> lock(f->mutex);
    f->end = fEnd;
    f->end_user = pUser;
    return 1;
}

PLV_BOOL PLV_SetPlayPos(std::int32_t nPort, float fRelativePos) {
    file_port* f = file_of(nPort);
    if (!f) return 0;
    // The negated test also refuses NaN, which fails both comparisons.
    if (!(fRelativePos >= 0.0f && fRelativePos <= 1.0f)) return plyvora::detail::set_error(nPort, PLV_PARA_OVER), 0;
    {
        std::lock_guard<std::mutex> lock(f->mutex);
        if (!f->open) return plyvora::detail::set_error(nPort, PLV_ORDER_ERROR), 0;
        f->seek = true;
        f->seek_pos = fRelativePos;
    }
    f->wake.notify_all();
    return 1;
}

PLV_BOOL PLV_StopSound() { return 1; }

namespace plyvora::detail {

bool file_is_open(std::int32_t port) {
    if (port < 0 || port >= PLV_MAX_PORTS) return false;
    std::lock_guard<std::mutex> lock(g_files[port].mutex);
    return g_files[port].open;
}

bool file_play(std::int32_t port) {
    file_port& f = g_files[port];
    std::unique_lock<std::mutex> lock(f.mutex);
    if (!f.open) return false;
    // A joinable thread that was not told to stop is still playing.
    if (f.thread.joinable() && !f.stop) return true;  // playing already
    // A stopped thread is joined with the lock released, since play_loop needs this lock to see
    // stop and return.
    if (f.thread.joinable()) {
        lock.unlock();
        f.thread.join();
        lock.lock();
    }
    f.stop = false;
    f.thread = std::thread(play_loop, port, &f);
    return true;
}

void file_stop(std::int32_t port) {
    if (port < 0 || port >= PLV_MAX_PORTS) return;
    file_port& f = g_files[port];
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.stop = true;
    }
    f.wake.notify_all();
    // A thread cannot join itself, so a stop from the play thread (from the end callback) only
    // sets the flag; the next file_play joins it.
    if (f.thread.joinable() && f.thread.get_id() != std::this_thread::get_id()) f.thread.join();
}

void file_close(std::int32_t port) {
    if (port < 0 || port >= PLV_MAX_PORTS) return;
    // Stopping first keeps the play thread from reading while the reader is released.
    file_stop(port);
    file_port& f = g_files[port];
    std::lock_guard<std::mutex> lock(f.mutex);
    f.reader.release();
    f.open = false;
    f.seek = false;
    f.end = nullptr;
    f.end_user = nullptr;
}

}  // namespace plyvora::detail
