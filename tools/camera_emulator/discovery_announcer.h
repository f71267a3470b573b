#pragma once
// The emulated camera's discovery announcements: hello when it comes up (also after a reboot's
// down time), bye when it goes, sent to the discovery listener's port on loopback.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "announcement.h"

namespace qvs::emulator {

class discovery_announcer {
public:
    discovery_announcer();
    ~discovery_announcer();

    // 0 (the default) announces nothing.
    void set_port(int udp_port);
    int port() const;

    // Each takes the device's description (its hello or bye flag is set here).
    void hello(lokar::announcement a);
    void bye(lokar::announcement a);
    // A hello after the delay, unless another hello or bye comes first.
    void hello_after(int milliseconds, lokar::announcement a);

private:
    void run();
    void send(lokar::announcement a, bool hello);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int port_ = 0;
    bool pending_ = false;
    lokar::announcement pending_hello_;
    std::chrono::steady_clock::time_point due_{};
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace qvs::emulator
