// Discovery under a flood of strangers on loopback: oversized announcements are dropped unread,
// the devices kept stay bounded in number and memory, and a real camera's hello sent in the middle
// of the flood is still reported, and the device kept (the one logged in to) is never pushed out.
#include "announcement.h"
#include "lokar.h"

#include "peak_memory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

struct event_count {
    std::atomic<long> events{0};
    std::atomic<long> real_added{0};
    std::atomic<long> kept_added{0};
    static void callback(const LOKAR_DEVICE_INFO* d, void* user) {
        auto* self = static_cast<event_count*>(user);
        if (d->dwEvent == LOKAR_EVENT_ADD && std::strcmp(d->szSerialNumber, "REAL-CAMERA") == 0) ++self->real_added;
        if (d->dwEvent == LOKAR_EVENT_ADD && std::strcmp(d->szSerialNumber, "KEPT-CAMERA") == 0) ++self->kept_added;
        ++self->events;
    }
};

std::string hello(const std::string& serial, std::size_t padding = 0) {
    qvs::lokar::announcement a;
    a.fields["serial"] = serial;
    a.fields["name"] = "stranger";
    a.fields["address"] = "127.0.0.1";
    a.fields["sdk_port"] = "8000";
    if (padding) a.fields["pad"] = std::string(padding, 'p');
    return qvs::lokar::format_announcement(a);
}

// Waits until the listener has raised `count` events, or a while has passed.
bool caught_up(const event_count& log, long count, std::chrono::milliseconds patience) {
    const auto until = steady::now() + patience;
    while (log.events.load() < count) {
        if (steady::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST(lokar_flood, strangers_stay_bounded_and_a_real_hello_is_reported) {
    LOKAR_SetListenPort(0);
    LOKAR_KeepDevice("KEPT-CAMERA", "127.0.0.1", 8000);
    event_count log;
    ASSERT_NE(LOKAR_Start_V30(&event_count::callback, &log, nullptr), 0);
    const int port = LOKAR_ListenPort();
    ASSERT_GT(port, 0);
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::string& datagram) {
        return ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(datagram.size());
    };

    const peak_memory::growth memory;
    (void)memory;
    const auto start = steady::now();
    // 60 KB hellos, each from a new serial: none is an announcement worth keeping.
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(send(hello("BIG-" + std::to_string(i), 60000)));
        caught_up(log, log.events.load() + 1, std::chrono::milliseconds(1));
    }
    EXPECT_EQ(log.events.load(), 0) << "oversized announcements raise nothing";

    // The device logged in to, heard before the flood.
    ASSERT_TRUE(send(hello("KEPT-CAMERA")));
    ASSERT_TRUE(caught_up(log, 1, std::chrono::seconds(5)));
    // Small hellos from ever new serials, far more than are kept, with a real camera among them.
    // The sender keeps at most 64 ahead of the listener, so the system drops none.
    constexpr int kStrangers = 3000;
    long sent = 1;
    for (int i = 0; i < kStrangers; ++i) {
        if (i == kStrangers / 2) {
            ASSERT_TRUE(send(hello("REAL-CAMERA")));
            ++sent;
        }
        ASSERT_TRUE(send(hello("STRANGER-" + std::to_string(i))));
        ++sent;
        ASSERT_TRUE(caught_up(log, sent - 64, std::chrono::seconds(5))) << i;
    }
    ASSERT_TRUE(caught_up(log, sent, std::chrono::seconds(5)));
    // The kept device's repeated hello is no news; a stranger forgotten to make room is new again
    // when next heard.
    ASSERT_TRUE(send(hello("KEPT-CAMERA")));
    ASSERT_TRUE(send(hello("STRANGER-0")));
    ASSERT_TRUE(caught_up(log, sent + 1, std::chrono::seconds(5)));
    const auto took = steady::now() - start;

    EXPECT_EQ(log.real_added.load(), 1);
    EXPECT_EQ(log.kept_added.load(), 1) << "the kept device stayed listed through the flood";
    EXPECT_EQ(log.events.load(), sent + 1) << "every hello of a serial not kept is an addition";
    EXPECT_LT(took, std::chrono::seconds(20));
#if !defined(__SANITIZE_ADDRESS__)
    // 400 oversized and 3000 kept hellos held everything: over 45 MiB. Bounded, the table stays small.
    if (memory.available()) {
        EXPECT_LT(memory.kib(), 16 << 10);
    }
#endif
    ::close(s);
    EXPECT_EQ(LOKAR_Stop(), 1);
    LOKAR_KeepDevice(nullptr, nullptr, 0);
}

}  // namespace
