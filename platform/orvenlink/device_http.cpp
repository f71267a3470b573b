#include "device_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace orvenlink::http {

namespace {

using steady = std::chrono::steady_clock;

// The longest a wait goes without looking at the caller's cancel flag.
constexpr int kCancelSliceMs = 50;

bool cancelled(const limits& bounds) { return bounds.cancel != nullptr && bounds.cancel->load(); }

enum class waited { ready, timed_out, failed, cancelled };

// Waits until the socket is ready for `events`: at most the step's time-out, never past the deadline,
// and, when the caller can cancel, in slices that look at its flag.
waited await(int fd, short events, const limits& bounds, int step_ms) {
    const steady::time_point end = std::min(bounds.deadline, steady::now() + std::chrono::milliseconds(step_ms));
    for (;;) {
        if (cancelled(bounds)) return waited::cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count();
        if (left <= 0) return waited::timed_out;
        int ms = static_cast<int>(std::max<long long>(left, 1));
        if (bounds.cancel != nullptr) ms = std::min(ms, kCancelSliceMs);
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return waited::ready;
        if (r < 0 && errno != EINTR) return waited::failed;
    }
}

outcome send_all(int fd, const char* data, std::size_t size, const limits& bounds) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return outcome::send_failed;
        const waited w = await(fd, POLLOUT, bounds, bounds.io_timeout_ms);
        if (w == waited::timed_out) return outcome::timed_out;
        if (w == waited::cancelled) return outcome::cancelled;
        if (w == waited::failed) return outcome::send_failed;
    }
    return outcome::ok;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool all_digits(const std::string& s, std::size_t max_digits) {
    return !s.empty() && s.size() <= max_digits &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes of the socket not yet taken, read as they are needed. Every wait is bounded by the
// I/O time-out and by the deadline, and the deadline is looked at before every read too: a device
// that always has more to send never makes the reader wait. Taken bytes only move a read offset;
// the buffer is compacted once per read, so a flood of tiny pieces costs no copying per piece.
class reader {
public:
    reader(int fd, const limits& bounds) : fd_(fd), bounds_(bounds) {}

    const char* data() const { return buffer_.data() + taken_; }
    std::size_t size() const { return buffer_.size() - taken_; }
    void consume(std::size_t n) { taken_ += std::min(n, size()); }

    // Reads what the socket has (at least one byte); `closed` when the device ended the connection.
    outcome more(bool& closed) {
        closed = false;
        if (taken_ > 0) {
            buffer_.erase(0, taken_);
            taken_ = 0;
        }
        for (;;) {
            if (steady::now() >= bounds_.deadline) return outcome::timed_out;
            if (cancelled(bounds_)) return outcome::cancelled;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
                return outcome::ok;
            }
            if (n == 0) {
                closed = true;
                return outcome::ok;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return outcome::receive_failed;
            const waited w = await(fd_, POLLIN, bounds_, bounds_.io_timeout_ms);
            if (w == waited::timed_out) return outcome::timed_out;
            if (w == waited::cancelled) return outcome::cancelled;
            if (w == waited::failed) return outcome::receive_failed;
        }
    }

    // The next reply head (up to and without its blank line), taken from `budget` bytes.
    outcome head(std::string& text, std::size_t& budget) {
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t end = find("\r\n\r\n", scanned >= 3 ? scanned - 3 : 0);
            if (end != npos) {
                if (end + 4 > budget) return outcome::head_too_large;
                budget -= end + 4;
                text.assign(data(), end);
                consume(end + 4);
                return outcome::ok;
            }
            if (size() > budget) return outcome::head_too_large;
            scanned = size();
            bool closed = false;
            const outcome o = more(closed);
            if (o != outcome::ok) return o;
            if (closed) return outcome::receive_failed;
        }
    }

    // One CR LF line of at most `max` bytes, without its end; `too_long` when it is longer.
    outcome line(std::string& text, std::size_t max, outcome too_long = outcome::receive_failed) {
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t end = find("\r\n", scanned >= 1 ? scanned - 1 : 0);
            if (end != npos) {
                if (end > max) return too_long;
                text.assign(data(), end);
                consume(end + 2);
                return outcome::ok;
            }
            if (size() > max + 1) return too_long;
            scanned = size();
            bool closed = false;
            const outcome o = more(closed);
            if (o != outcome::ok) return o;
            if (closed) return outcome::receive_failed;
        }
    }

    // Exactly n bytes appended to `body` (a std::string or a block_body).
    template <typename Body>
    outcome take(std::size_t n, Body& body) {
        while (n > 0) {
            if (size() == 0) {
                bool closed = false;
                const outcome o = more(closed);
                if (o != outcome::ok) return o;
                if (closed) return outcome::receive_failed;
            }
            const std::size_t k = std::min(n, size());
            body.append(data(), k);
            consume(k);
            n -= k;
        }
        return outcome::ok;
    }

private:
    static constexpr std::size_t npos = std::string::npos;

    // Where `what` starts among the bytes not yet taken, searching from `from` of them.
    std::size_t find(const char* what, std::size_t from) const {
        const std::size_t at = buffer_.find(what, taken_ + from);
        return at == npos ? npos : at - taken_;
    }

    int fd_;
    const limits& bounds_;
    std::string buffer_;
    std::size_t taken_ = 0;
};

// A body of unknown length, kept in blocks: growing it never copies what came before, so an
// endless body holds no more than its bound when it is refused.
class block_body {
public:
    std::size_t size() const { return size_; }

    void append(const char* data, std::size_t n) {
        while (n > 0) {
            if (blocks_.empty() || blocks_.back().size() == kBlock) {
                blocks_.emplace_back();
                blocks_.back().reserve(kBlock);
            }
            std::string& b = blocks_.back();
            const std::size_t k = std::min(n, kBlock - b.size());
            b.append(data, k);
            data += k;
            n -= k;
            size_ += k;
        }
    }

    // Moves the body into `out`, freeing each block as it is copied.
    void move_to(std::string& out) {
        out.clear();
        out.reserve(size_);
        for (std::string& b : blocks_) {
            out += b;
            std::string().swap(b);
        }
        blocks_.clear();
        size_ = 0;
    }

private:
    static constexpr std::size_t kBlock = 1u << 20;
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
};

struct head_fields {
    int status = 0;
    bool http10 = false;
    bool close = false;
    bool keep_alive = false;
    bool chunked = false;
    bool has_length = false;
    std::uint64_t length = 0;
    bool has_device_error = false;
    std::string device_error;
};

bool parse_head(const std::string& text, head_fields& h) {
    h = head_fields{};
    std::size_t pos = text.find("\r\n");
    const std::string status_line = text.substr(0, pos);
    // "HTTP/1.x NNN reason"
    if (status_line.size() < 12 || status_line.compare(0, 7, "HTTP/1.") != 0 ||
        (status_line[7] != '0' && status_line[7] != '1') || status_line[8] != ' ' ||
        !all_digits(status_line.substr(9, 3), 3) || (status_line.size() > 12 && status_line[12] != ' '))
        return false;
    h.http10 = status_line[7] == '0';
    h.status = std::stoi(status_line.substr(9, 3));
    if (h.status < 100) return false;  // no such status: not an HTTP reply
    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        pos = text.find("\r\n", start);
        const std::string field = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0 || field[0] == ' ' || field[0] == '\t') return false;
        const std::string name = lower(field.substr(0, colon));
        if (name.find_first_of(" \t") != std::string::npos) return false;
        const std::string value = trimmed(field.substr(colon + 1));
        if (name == "content-length") {
            if (!all_digits(value, 18)) return false;
            const std::uint64_t n = std::stoull(value);
            if (h.has_length && n != h.length) return false;
            h.has_length = true;
            h.length = n;
        } else if (name == "transfer-encoding") {
            if (lower(value) != "chunked") return false;  // nothing else is asked for or understood
            h.chunked = true;
        } else if (name == "connection") {
            const std::string v = lower(value);
            if (v.find("close") != std::string::npos) h.close = true;
            if (v.find("keep-alive") != std::string::npos) h.keep_alive = true;
        } else if (name == "x-orv-error") {
            h.has_device_error = true;
            h.device_error = value;
        }
    }
    return true;
}

outcome read_chunked(reader& in, block_body& body, std::size_t bound, std::size_t& head_budget) {
    for (;;) {
        std::string size_line;
        outcome o = in.line(size_line, 1024);
        if (o != outcome::ok) return o;
        const std::string digits = trimmed(size_line.substr(0, size_line.find(';')));
        if (digits.empty() || digits.size() > 15 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return outcome::receive_failed;
        const std::uint64_t size = std::stoull(digits, nullptr, 16);
        if (size == 0) break;
        if (size > bound - body.size()) return outcome::body_too_large;
        o = in.take(static_cast<std::size_t>(size), body);
        if (o != outcome::ok) return o;
        std::string end;
        o = in.line(end, 0);
        if (o != outcome::ok) return o;
    }
    // Trailer fields, counted with the head.
    for (;;) {
        std::string trailer;
        const outcome o = in.line(trailer, head_budget, outcome::head_too_large);
        if (o != outcome::ok) return o;
        head_budget -= std::min(head_budget, trailer.size() + 2);
        if (trailer.empty()) return outcome::ok;
    }
}

}  // namespace

connection::connection(std::string host, int port) : host_(std::move(host)), port_(port) {}

connection::~connection() { close(); }

void connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

outcome connection::open(const limits& bounds) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found)
        return outcome::connect_failed;
    outcome result = outcome::connect_failed;
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            if (await(fd, POLLOUT, bounds, bounds.connect_timeout_ms) == waited::ready) {
                int error = 0;
                socklen_t n = sizeof error;
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) == 0 && error == 0;
            }
        }
        if (!connected) {
            ::close(fd);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        fd_ = fd;
        result = outcome::ok;
    }
    ::freeaddrinfo(found);
    return result;
}

outcome connection::post(const std::string& path, const std::string& body, const char* content_type,
                         const limits& bounds, reply& out) {
    out = reply{};
    // A kept connection the device has closed (or sent something unasked on) is not used again.
    if (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) close();
    }
    if (fd_ < 0) {
        const outcome o = open(bounds);
        if (o != outcome::ok) return o;
    }
    const outcome o = [&] {
        const std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + host_ + ":" + std::to_string(port_) +
                                 "\r\nContent-Type: " + content_type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: keep-alive\r\n\r\n";
        outcome r = send_all(fd_, head.data(), head.size(), bounds);
        if (r == outcome::ok) r = send_all(fd_, body.data(), body.size(), bounds);
        if (r != outcome::ok) return r;

        reader in(fd_, bounds);
        std::size_t head_budget = bounds.head_limit;
        head_fields h;
        // Interim replies ("100 Continue" and the like) come before the reply; they share the cap.
        do {
            std::string text;
            r = in.head(text, head_budget);
            if (r != outcome::ok) return r;
            if (!parse_head(text, h) || h.status == 101) return outcome::receive_failed;
        } while (h.status >= 100 && h.status < 200);
        out.status = h.status;
        out.has_device_error = h.has_device_error;
        out.device_error = h.device_error;

        bool until_close = false;
        if (h.status == 204 || h.status == 304) {
            // no body
        } else if (h.chunked) {
            block_body blocks;
            r = read_chunked(in, blocks, bounds.body_limit, head_budget);
            if (r != outcome::ok) return r;
            blocks.move_to(out.body);
        } else if (h.has_length) {
            if (h.length > bounds.body_limit) return outcome::body_too_large;
            out.body.reserve(static_cast<std::size_t>(h.length));
            r = in.take(static_cast<std::size_t>(h.length), out.body);
            if (r != outcome::ok) return r;
        } else {
            // No length: the body runs to the end of the connection.
            until_close = true;
            block_body blocks;
            for (;;) {
                if (in.size() > bounds.body_limit - blocks.size()) return outcome::body_too_large;
                blocks.append(in.data(), in.size());
                in.consume(in.size());
                bool closed = false;
                r = in.more(closed);
                if (r != outcome::ok) return r;
                if (closed) break;
            }
            blocks.move_to(out.body);
        }
        // A chunked reply that also gives a length, or a chunked HTTP/1.0 one, has framing the device
        // and this reader may not agree on: the bytes after it are not trusted as the next reply.
        const bool doubtful_framing = h.chunked && (h.has_length || h.http10);
        const bool kept =
            !until_close && !doubtful_framing && !h.close && (!h.http10 || h.keep_alive) && in.size() == 0;
        if (!kept) close();
        return outcome::ok;
    }();
    if (o != outcome::ok) {
        close();
        out.body.clear();
        out.body.shrink_to_fit();
    }
    return o;
}

}  // namespace orvenlink::http
