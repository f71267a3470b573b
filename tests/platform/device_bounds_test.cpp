// A device that answers slowly, endlessly or both: every call ends by the request deadline, with
// its error, and holds no more memory than its kind of reply can need.
#include "orvenlink.h"
#include "orvenlink_capture.h"
#include "orvenlink_std.h"
#include "request_limits.h"

#include "hostile_device.h"
#include "peak_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using script = hostile_device::script;
using writer = hostile_device::writer;

constexpr int kDeadlineMs = 1000;
constexpr int kMarginMs = 1500;               // scheduling, and the sanitizers' slower code
constexpr long kHeadGrowthKib = 8 << 10;      // a capped reply head: well under 8 MiB
constexpr long kPictureGrowthKib = 96 << 10;  // a picture's bound (64 MiB) and the blocks being filled

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nX-Orv-Error: 0\r\n";

script trickle(std::string prefix, char filler) {
    return [prefix, filler](writer& out) {
        if (!out.send(prefix)) return;
        while (out.pause(100) && out.send(std::string(1, filler))) {
        }
    };
}

script endless(std::string prefix, std::string block) {
    return [prefix, block](writer& out) {
        if (!out.send(prefix)) return;
        while (out.send(block)) {
        }
    };
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += piece;
    return s;
}

struct Case {
    const char* what;
    bool picture;  // the picture capture (a data reply); else the login (a control reply)
    script reply;
    std::uint32_t error;
    long max_growth_kib;
    int deadline_ms = kDeadlineMs;
};

// Endless bodies end at their bound, not at the deadline: a long one keeps a loaded machine from
// turning the one failure into the other.
constexpr int kLongDeadlineMs = 30000;

class DeviceBounds : public ::testing::Test {
protected:
    void SetUp() override {
        ORV_Init();
        orvenlink::set_request_deadline(kDeadlineMs);
    }
    void TearDown() override {
        orvenlink::set_request_deadline(orvenlink::kDefaultRequestDeadlineMs);
        ORV_Cleanup();
    }

    // Runs the case's call against its device; the error number, 0 on success.
    static std::uint32_t run(const Case& c, const hostile_device& device) {
        const auto port = static_cast<std::uint16_t>(device.port());
        ORV_DEVICEINFO_V30 info{};
        const std::int32_t id = ORV_Login_V30("127.0.0.1", port, "admin", "pw", &info);
        if (!c.picture) return id >= 0 ? 0 : ORV_GetLastError();
        if (id < 0) return 1000 + ORV_GetLastError();
        ORV_PICTURE_PARAM param{};
        param.wPicSize = 255;
        static std::vector<char> buffer(1 << 20);
        std::uint32_t returned = 0;
        const bool ok = ORV_CapturePicture_V50(id, 2, &param, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                               &returned) != 0;
        const std::uint32_t e = ok ? 0 : ORV_GetLastError();
        ORV_Logout_V30(id);
        return e;
    }
};

TEST_F(DeviceBounds, HostileRepliesEndByTheDeadlineWithinTheirMemory) {
    const std::string lines = repeated("X-Filler: 0123456789abcdef0123456789abcdef0123456789abcdef\r\n", 1024);
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'j') + "\r\n";
    const std::string one_byte_chunks = repeated("1\r\nX\r\n", 10000);
    const Case cases[] = {
        {"silent device", false, [](writer& out) { out.pause(60000); }, ORV_NETWORK_RECV_TIMEOUT, kHeadGrowthKib},
        {"head trickled a byte at a time", false, trickle("HTTP/1.1 200 OK\r\n", 'x'), ORV_NETWORK_RECV_TIMEOUT,
         kHeadGrowthKib},
        {"body trickled a byte at a time", false,
         trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"error\":0,", ' '), ORV_NETWORK_RECV_TIMEOUT,
         kHeadGrowthKib},
        {"endless interim replies", false, endless("", "HTTP/1.1 100 Continue\r\n\r\n"), ORV_NETWORK_ERRORDATA,
         kHeadGrowthKib},
        {"endless header lines", false, endless("HTTP/1.1 200 OK\r\n", lines), ORV_NETWORK_ERRORDATA, kHeadGrowthKib},
        {"one endless header line", false, endless("HTTP/1.1 200 OK\r\nX-Filler: ", std::string(65536, 'h')),
         ORV_NETWORK_ERRORDATA, kHeadGrowthKib},
        {"picture body trickled", true, trickle(kHead + "Content-Length: 5000\r\n\r\n\xFF\xD8", 'p'),
         ORV_NETWORK_RECV_TIMEOUT, kHeadGrowthKib},
        {"endless chunked picture", true, endless(kHead + "Transfer-Encoding: chunked\r\n\r\n", chunk),
         ORV_INSUFFICIENT_BUFFER, kPictureGrowthKib, kLongDeadlineMs},
        {"endless picture to the connection's end", true,
         endless(kHead + "Connection: close\r\n\r\n", std::string(0x10000, 'e')), ORV_INSUFFICIENT_BUFFER,
         kPictureGrowthKib, kLongDeadlineMs},
        // Each read brings whole chunks at once, so the client never waits: the deadline must
        // hold all the same.
        {"endless one-byte chunks", true, endless(kHead + "Transfer-Encoding: chunked\r\n\r\n", one_byte_chunks),
         ORV_NETWORK_RECV_TIMEOUT, kPictureGrowthKib},
        {"picture claiming 1 TiB", true, endless(kHead + "Content-Length: 1099511627776\r\n\r\n", "claimed"),
         ORV_INSUFFICIENT_BUFFER, kHeadGrowthKib},
    };
    for (const Case& c : cases) {
        hostile_device device(c.picture ? "capture_channel" : "login", c.reply);
        ASSERT_GT(device.port(), 0);
        orvenlink::set_request_deadline(c.deadline_ms);
        const peak_memory::growth memory;
        (void)memory;
        const auto start = steady::now();
        const std::uint32_t error = run(c, device);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_LT(ms, c.deadline_ms + kMarginMs) << c.what;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers' allocators keep freed blocks and shadow every byte: their figures say nothing here.
        if (memory.available()) {
            EXPECT_LT(memory.kib(), c.max_growth_kib) << c.what;
        }
#endif
    }
}

// A reply that takes its time but arrives whole before the deadline is taken.
TEST_F(DeviceBounds, SlowReplyWithinTheDeadlineIsTaken) {
    const std::string body = R"({"error":0,"session":7,"serial":"QVS08","channels":4})";
    hostile_device device("login", [&](writer& out) {
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (std::size_t i = 0; i < reply.size(); i += 10)
            if (!out.send(reply.substr(i, 10)) || !out.pause(20)) return;
    });
    ORV_DEVICEINFO_V30 info{};
    const std::int32_t id = ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(device.port()), "admin", "pw", &info);
    ASSERT_GE(id, 0) << ORV_GetLastError();
    EXPECT_EQ(info.byChanNum, 4);
}

// A device that drips a frame, a byte every 4.5 s (each read well inside the silence allowed, the frame
// never whole before the deadline): stopping the live view, on the interface thread, ends the frame
// request under way instead of waiting for it, for the preview and the stream live view alike. The
// device is busy dripping and does not answer the stop's notice either, which waits about a second.
TEST_F(DeviceBounds, StoppingALiveViewEndsTheFrameRequestTheDeviceDrips) {
    struct {
        const char* call;
        bool stream;
    } views[] = {{"play_frame", false}, {"stream_frame", true}};
    for (const auto& v : views) {
        hostile_device device(
            v.call,
            [](writer& out) {
                if (!out.send(kHead + "Content-Length: 1000\r\n\r\n")) return;
                while (out.send("\xFF") && out.pause(4500)) {
                }
            },
            8);
        ASSERT_GT(device.port(), 0);
        orvenlink::set_request_deadline(orvenlink::kDefaultRequestDeadlineMs);
        ORV_DEVICEINFO_V30 info{};
        const std::int32_t id =
            ORV_Login_V30("127.0.0.1", static_cast<std::uint16_t>(device.port()), "admin", "pw", &info);
        ASSERT_GE(id, 0) << ORV_GetLastError();
        std::int32_t play = -1;
        if (v.stream) {
            ORV_CLIENTINFO client{};
            client.lChannel = 1;
            play = ORV_RealPlay_V30(id, &client, nullptr, nullptr, 0);
        } else {
            ORV_PREVIEWINFO preview{};
            preview.lChannel = 1;
            play = ORV_RealPlay_V40(id, &preview, nullptr, nullptr);
        }
        ASSERT_GE(play, 0) << v.call << " " << ORV_GetLastError();
        // Well into the dripped frame: its head and first byte came, the next is seconds away.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const auto start = steady::now();
        EXPECT_TRUE(ORV_StopRealPlay(play)) << v.call;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
        EXPECT_LT(ms, 2000) << v.call;
        std::printf("%s: stopped in %lld ms\n", v.call, static_cast<long long>(ms));
    }
}

}  // namespace
