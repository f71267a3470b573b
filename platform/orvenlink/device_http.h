#pragma once
// One HTTP/1.1 request to a device and its reply, over a connection kept open between requests.
// The device is not trusted: the whole exchange (connect, request, reply head, body) ends by a
// deadline whatever the device sends or how slowly, the reply head (status line, header fields,
// interim replies and trailers together) has a size cap, and the body a bound that fails the
// exchange as soon as it is passed, before anything beyond it is kept.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace orvenlink::http {

struct limits {
    std::chrono::steady_clock::time_point deadline;  // the exchange ends by then
    int connect_timeout_ms = 3000;
    int io_timeout_ms = 5000;    // the longest silence between two reads or writes
    std::size_t head_limit = 0;  // bytes of status lines and header fields
    std::size_t body_limit = 0;  // bytes of body
    // When given, the exchange ends soon after it turns true (every wait is cut into short slices
    // that look at it): a live view being stopped does not wait for a frame the device drips.
    const std::atomic<bool>* cancel = nullptr;
};

enum class outcome {
    ok,
    connect_failed,  // no connection to the device (refused, unreachable, not in time)
    send_failed,     // the request could not be written
    receive_failed,  // the reply broke off or is no HTTP reply
    timed_out,       // silence past the I/O time-out, or the deadline
    head_too_large,  // the reply head passed its cap
    body_too_large,  // the body passed its bound
    cancelled,       // the caller's cancel flag was set
};

struct reply {
    int status = 0;
    bool has_device_error = false;  // an "X-Orv-Error" field was present
    std::string device_error;       // its value
    std::string body;
};

class connection {
public:
    connection(std::string host, int port);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Sends a POST of `body` to `path` and reads the reply. After a failure the connection is
    // closed (the next exchange opens a new one); after a reply it stays open when the device
    // keeps it and the reply's end is beyond doubt (one framing, nothing sent past it).
    outcome post(const std::string& path, const std::string& body, const char* content_type, const limits& bounds,
                 reply& out);

private:
    outcome open(const limits& bounds);
    void close();

    std::string host_;
    int port_;
    int fd_ = -1;
};

}  // namespace orvenlink::http
