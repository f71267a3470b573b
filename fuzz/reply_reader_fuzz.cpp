// The device HTTP client's reading of a reply: a loopback device answers the first request with
// the input's bytes (after its first byte, which picks how they are cut into sends). The client's
// result is compared with a plain reading of the same bytes held whole, and a second request must
// then get the device's next reply: over the same connection exactly when the plain reading says
// the connection may be kept, so leftover bytes are never taken for a reply.
#include "fuzz_target.h"

#include "device_http.h"
#include "scripted_device.h"

#include <chrono>
#include <memory>

namespace {

namespace http = orvenlink::http;

constexpr std::size_t kHeadLimit = 512;
constexpr std::size_t kBodyLimit = 512;
constexpr std::size_t kChunkLineLimit = 1024;

struct plain_result {
    http::outcome outcome = http::outcome::ok;
    int status = 0;
    std::string body;
    bool kept = false;
    bool needs_end = false;  // the reading ran into the end of the bytes
};

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

std::string without_blanks(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool digits_only(const std::string& s, std::size_t most) {
    if (s.empty() || s.size() > most) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

struct plain_head {
    int status = 0;
    bool http10 = false, close = false, keep_alive = false, chunked = false, has_length = false;
    unsigned long long length = 0;
};

// The status line and fields as the client accepts them.
bool read_head(const std::string& text, plain_head& h) {
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    const std::string& s = lines[0];
    if (s.size() < 12 || s.compare(0, 7, "HTTP/1.") != 0 || (s[7] != '0' && s[7] != '1') || s[8] != ' ' ||
        !digits_only(s.substr(9, 3), 3) || (s.size() > 12 && s[12] != ' '))
        return false;
    h.http10 = s[7] == '0';
    h.status = std::stoi(s.substr(9, 3));
    if (h.status < 100 || h.status == 101) return false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& f = lines[i];
        const std::size_t colon = f.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        const std::string name = lowered(f.substr(0, colon));
        if (name.find_first_of(" \t") != std::string::npos) return false;
        const std::string value = without_blanks(f.substr(colon + 1));
        if (name == "content-length") {
            if (!digits_only(value, 18)) return false;
            const unsigned long long n = std::stoull(value);
            if (h.has_length && n != h.length) return false;
            h.has_length = true;
            h.length = n;
        } else if (name == "transfer-encoding") {
            if (lowered(value) != "chunked") return false;
            h.chunked = true;
        } else if (name == "connection") {
            const std::string v = lowered(value);
            h.close = h.close || v.find("close") != std::string::npos;
            h.keep_alive = h.keep_alive || v.find("keep-alive") != std::string::npos;
        }
    }
    return true;
}

plain_result failed(http::outcome o, bool needs_end = false) {
    plain_result r;
    r.outcome = o;
    r.needs_end = needs_end;
    return r;
}

// The reply read from the whole of `d`, as the client should read it from a socket that ends there.
plain_result read_plain(const std::string& d) {
    std::size_t at = 0;
    std::size_t head_left = kHeadLimit;
    plain_head h;
    do {
        const std::size_t end = d.find("\r\n\r\n", at);
        if (end == std::string::npos)
            return d.size() - at > head_left ? failed(http::outcome::head_too_large)
                                             : failed(http::outcome::receive_failed, true);
        if (end + 4 - at > head_left) return failed(http::outcome::head_too_large);
        head_left -= end + 4 - at;
        const std::string text = d.substr(at, end - at);
        at = end + 4;
        if (!read_head(text, h)) return failed(http::outcome::receive_failed);
    } while (h.status < 200);
    plain_result r;
    r.status = h.status;
    bool to_end = false;
    if (h.status == 204 || h.status == 304) {
    } else if (h.chunked) {
        for (;;) {
            const std::size_t end = d.find("\r\n", at);
            if (end == std::string::npos)
                return failed(http::outcome::receive_failed, d.size() - at <= kChunkLineLimit + 1);
            if (end - at > kChunkLineLimit) return failed(http::outcome::receive_failed);
            const std::string line = d.substr(at, end - at);
            at = end + 2;
            const std::string digits = without_blanks(line.substr(0, line.find(';')));
            if (digits.empty() || digits.size() > 15 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return failed(http::outcome::receive_failed);
            const unsigned long long size = std::stoull(digits, nullptr, 16);
            if (size == 0) break;
            if (size > kBodyLimit - r.body.size()) return failed(http::outcome::body_too_large);
            if (d.size() - at < size) return failed(http::outcome::receive_failed, true);
            r.body += d.substr(at, size);
            at += size;
            if (d.compare(at, 2, "\r\n") != 0) {
                // One byte or none left: the client cannot tell yet and waits for more.
                return failed(http::outcome::receive_failed, d.size() - at <= 1);
            }
            at += 2;
        }
        for (;;) {
            const std::size_t end = d.find("\r\n", at);
            if (end == std::string::npos)
                return d.size() - at > head_left + 1 ? failed(http::outcome::head_too_large)
                                                     : failed(http::outcome::receive_failed, true);
            if (end - at > head_left) return failed(http::outcome::head_too_large);
            head_left -= std::min(head_left, end - at + 2);
            const bool last = end == at;
            at = end + 2;
            if (last) break;
        }
    } else if (h.has_length) {
        if (h.length > kBodyLimit) return failed(http::outcome::body_too_large);
        if (d.size() - at < h.length) return failed(http::outcome::receive_failed, true);
        r.body = d.substr(at, h.length);
        at += h.length;
    } else {
        to_end = true;
        r.needs_end = true;
        if (d.size() - at > kBodyLimit) return failed(http::outcome::body_too_large);
        r.body = d.substr(at);
        at = d.size();
    }
    r.kept = !to_end && !(h.chunked && (h.has_length || h.http10)) && !h.close && (!h.http10 || h.keep_alive) &&
             at == d.size();
    return r;
}

http::limits fuzz_limits() {
    http::limits l;
    // Long enough never to end a reply both readings agree on; a disagreement shows as a time-out.
    l.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    l.connect_timeout_ms = 2000;
    l.io_timeout_ms = 3000;
    l.head_limit = kHeadLimit;
    l.body_limit = kBodyLimit;
    return l;
}

const char* name_of(http::outcome o) {
    switch (o) {
        case http::outcome::ok: return "ok";
        case http::outcome::connect_failed: return "connect_failed";
        case http::outcome::send_failed: return "send_failed";
        case http::outcome::receive_failed: return "receive_failed";
        case http::outcome::timed_out: return "timed_out";
        case http::outcome::head_too_large: return "head_too_large";
        case http::outcome::body_too_large: return "body_too_large";
        case http::outcome::cancelled: return "cancelled";
    }
    return "?";
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
    const std::string whole(1, '\0');
    const std::string in_pieces(1, '\x82');
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    return {
        whole + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Orv-Error: 0\r\n\r\nhello",
        whole + chunked,
        in_pieces + chunked,
        whole + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n1\r\nX\r\n0\r\nT: v\r\n\r\n",
        whole + "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        whole + "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nX\r\n0\r\n\r\n",
        whole + "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
        whole + "HTTP/1.0 200 OK\r\n\r\nto the end",
        whole + "HTTP/1.1 204 No Content\r\n\r\n",
        whole + "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
        whole + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        whole + "HTTP/1.1 099 Early\r\n\r\n",
        in_pieces + "HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    static const std::unique_ptr<scripted_device> device = [] {
        auto d = std::make_unique<scripted_device>();
        FUZZ_CHECK(d->port() > 0);
        return d;
    }();
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A high first byte cuts the reply into sends of 1 to 16 bytes, so a reading spans several reads.
    const std::size_t piece = data[0] & 0x80 ? (data[0] & 0x0F) + 1u : 0u;
    const plain_result expected = read_plain(bytes);
    // When the plain reading needs the end of the bytes the device shows it; otherwise the
    // connection stays open, so a client that waits for more than the reply holds times out.
    device->script({{bytes, expected.needs_end, piece}});

    http::connection link("127.0.0.1", device->port());
    http::reply got;
    const http::outcome o = link.post("/orv/config", "{}", "application/json", fuzz_limits(), got);
    if (o != expected.outcome)
        std::fprintf(stderr, "client: %s, plain reading: %s\n", name_of(o), name_of(expected.outcome));
    FUZZ_CHECK(o == expected.outcome);
    if (o == http::outcome::ok) {
        FUZZ_CHECK(got.status == expected.status);
        FUZZ_CHECK(got.body == expected.body);
    }
    FUZZ_CHECK(device->wait_sent(1, std::chrono::seconds(5)));

    http::reply next;
    FUZZ_CHECK(link.post("/orv/config", "{}", "application/json", fuzz_limits(), next) == http::outcome::ok);
    FUZZ_CHECK(next.status == 200 && next.body == scripted_device::standing_body());
    const int connections = device->connections();
    if (connections != (expected.kept ? 1 : 2))
        std::fprintf(stderr, "%d connections, the plain reading %s the first\n", connections,
                     expected.kept ? "keeps" : "closes");
    FUZZ_CHECK(connections == (expected.kept ? 1 : 2));
    return 0;
}
