/*
 * Sends discovery hello and bye announcements to the set UDP port, plus one delayed hello timed by
 * a background thread. hello and bye send at once on the caller's thread and cancel any pending
 * delayed hello. hello_after replaces that pending hello and its due time, then wakes the thread
 * to send it when due. A port of 0 or less suppresses every send.
 */
#include "discovery_announcer.h"

namespace qvs::emulator {

discovery_announcer::discovery_announcer() : thread_([this] { run(); }) {}

discovery_announcer::~discovery_announcer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so run cannot miss the wake-up between checking quit_ and waiting.
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void discovery_announcer::set_port(int udp_port) {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = udp_port;
}

int discovery_announcer::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

void discovery_announcer::send(lokar::announcement a, bool hello) {
    // Read through the locking getter because run calls send with the mutex released.
    const int port = this->port();
    if (port <= 0) return;
    a.hello = hello;
    lokar::send_announcement(port, a);
}

void discovery_announcer::hello(lokar::announcement a) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cancels a delayed hello so it cannot follow this announcement.
        pending_ = false;
    }
    send(std::move(a), true);
}

void discovery_announcer::bye(lokar::announcement a) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = false;
    }
    send(std::move(a), false);
}

void discovery_announcer::hello_after(int milliseconds, lokar::announcement a) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
        pending_hello_ = std::move(a);
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    }
    wake_.notify_all();
}

void discovery_announcer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!pending_) {
            wake_.wait(lock);
            continue;
        }
        // A notify also ends the wait, so pending_ and the clock are checked again: a cancel or a
        // moved due_ just loops back.
        if (wake_.wait_until(lock, due_) == std::cv_status::timeout && pending_ &&
            std::chrono::steady_clock::now() >= due_) {
            pending_ = false;
            lokar::announcement a = pending_hello_;
            // Unlocked while sending so callers are not blocked meanwhile.
            lock.unlock();
            send(std::move(a), true);
            lock.lock();
        }
    }
}

}  // namespace qvs::emulator
