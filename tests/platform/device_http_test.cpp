// How the device HTTP client frames a reply and whether it keeps the connection after it: a reply
// whose end the device and the client might see in different places must not leave the connection
// open for the next request, and a status line no HTTP server sends is refused.
#include "device_http.h"

#include "scripted_device.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

namespace http = orvenlink::http;

http::limits test_limits() {
    http::limits l;
    l.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    l.connect_timeout_ms = 2000;
    l.io_timeout_ms = 5000;
    l.head_limit = 4096;
    l.body_limit = 4096;
    return l;
}

struct FramingCase {
    const char* what;
    std::string reply;
    http::outcome outcome;
    std::string body;  // when ok
    bool kept;         // the next request goes over the same connection
    std::size_t piece = 0;
};

TEST(DeviceHttp, ReplyFramingAndConnectionReuse) {
    const std::string chunked_hello = "5\r\nhello\r\n0\r\n\r\n";
    const FramingCase cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", http::outcome::ok, "hello", true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hello, http::outcome::ok, "hello",
         true},
        {"chunked in three-byte pieces", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hello,
         http::outcome::ok, "hello", true, 3},
        {"interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         http::outcome::ok, "ok", true},
        // The device may have meant the length: what follows could be read as the next reply.
        {"length, then chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hello,
         http::outcome::ok, "hello", false},
        {"chunked, then length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 30\r\n\r\n" + chunked_hello,
         http::outcome::ok, "hello", false},
        {"chunked HTTP/1.0 kept alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hello,
         http::outcome::ok, "hello", false},
        {"length HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
         http::outcome::ok, "ok", true},
        {"bytes after the reply", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n",
         http::outcome::ok, "ok", false},
        {"status 099", "HTTP/1.1 099 Early\r\nContent-Length: 2\r\n\r\nok", http::outcome::receive_failed, "", false},
        {"status 000", "HTTP/1.1 000\r\nContent-Length: 0\r\n\r\n", http::outcome::receive_failed, "", false},
        {"status 099 after an interim reply",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 099 Early\r\nContent-Length: 2\r\n\r\nok",
         http::outcome::receive_failed, "", false},
    };
    scripted_device device;
    ASSERT_GT(device.port(), 0);
    for (const FramingCase& c : cases) {
        device.script({{c.reply, false, c.piece}});
        http::connection link("127.0.0.1", device.port());
        http::reply first;
        EXPECT_EQ(link.post("/orv/config", "{}", "application/json", test_limits(), first), c.outcome) << c.what;
        if (c.outcome == http::outcome::ok) {
            EXPECT_EQ(first.status, 200) << c.what;
            EXPECT_EQ(first.body, c.body) << c.what;
        }
        ASSERT_TRUE(device.wait_sent(1, std::chrono::seconds(5))) << c.what;
        // The next request gets the device's next reply, never what was left of this one.
        http::reply second;
        ASSERT_EQ(link.post("/orv/config", "{}", "application/json", test_limits(), second), http::outcome::ok)
            << c.what;
        EXPECT_EQ(second.body, scripted_device::standing_body()) << c.what;
        EXPECT_EQ(device.connections(), c.kept ? 1 : 2) << c.what;
    }
}

}  // namespace
