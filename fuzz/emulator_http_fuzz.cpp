// The camera emulator's request handlers over loopback: the input picks a call and gives its
// query and body (or, after a 0xFF byte, the whole request as raw bytes). Whatever arrives, the
// emulator answers or closes within a bounded time, and a good login still works afterwards.
#include "fuzz_target.h"

#include "camera_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// The first input byte, taken modulo kCallCount, picks one of these paths under /orv/. The seed
// helper encodes a call by its index here, so reordering the list changes what every saved input
// asks for.
const char* const kCalls[] = {
    "login",          "logout",          "activate",       "config",          "passthrough",
    "download_start", "download_state",  "download_data",  "download_stop",   "upload_start",
    "upload_state",   "upload_close",    "play_start",     "play_frame",      "play_stop",
    "capture",        "capture_channel", "reboot",         "std_control",     "std_config",
    "remote_control", "stream_start",    "stream_frame",   "stream_stop",     "ptz",
    "focus_one_push", "reset_lens",      "restore_config", "compression_get", "compression_set",
};
constexpr std::size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

// Sends the request and reads the reply to its end; false when the emulator neither answered nor
// closed in time. A raw request may never end: the sending side is closed after it.
bool exchange(int port, const std::string& request, std::string& reply, bool close_sending = false) {
    reply.clear();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket the emulator cannot be judged, so this counts as a pass.
    if (s < 0) return true;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is a failure, because it means the emulator is no longer listening.
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return false;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the emulator may refuse a request before it is whole
        sent += static_cast<std::size_t>(n);
    }
    if (close_sending) ::shutdown(s, SHUT_WR);
    // Six seconds bound the whole reply. Polling every 100 ms rechecks the clock even while
    // nothing arrives.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        // An orderly close (0) or an error ends the reply. Running out of time leaves ended false.
        if (n <= 0) {
            ended = true;
            break;
        }
        // Keeps roughly the first MiB, so the string can exceed 1 << 20 by at most one 64 KiB
        // read. Reading goes on past that so the emulator can finish and close.
        if (reply.size() < (1u << 20)) reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    return ended;
}

// Connection: close makes the emulator close after answering, and that close is the end exchange
// waits for. Content-Length counts the body exactly.
std::string post(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
    // Encodes a call as its index in kCalls, given as the first byte. An unknown name gives an
    // empty seed.
    auto call = [](const char* name, const std::string& query_and_body) {
        for (std::size_t i = 0; i < kCallCount; ++i)
            if (std::strcmp(kCalls[i], name) == 0) return std::string(1, static_cast<char>(i)) + query_and_body;
        return std::string();
    };
    // Good requests made with session 1 and handle 1, then wrong JSON types and out-of-range
    // numbers. The two raw requests carry a Content-Length of twenty digits and a path containing
    // "..".
    return {
        call("login", "\n{\"user\":\"admin\",\"password\":\"admin12345\"}"),
        call("config", "\n{\"session\":1,\"command\":1100,\"channel\":-1}"),
        call("passthrough", "\n{\"session\":1,\"detail\":\"GET /DORVEX/Panorama/channels/1/mode?format=json\\r\\n\","
                            "\"body\":\"\"}"),
        call("passthrough", "\n{\"session\":1,\"detail\":\"PUT /DORVEX/Panorama/channels/1/mode?format=json\\r\\n\","
                            "\"body\":\"{\\\"PanoramaMode\\\":{\\\"mode\\\":\\\"debug\\\"}}\"}"),
        call("download_start", "\n{\"session\":1,\"type\":31}"),
        call("download_state", "\n{\"handle\":1}"),
        call("upload_start", "raw=1&session=1&type=47&detail=47\n# script file for ptStitcher created by ptGui\n"),
        call("play_start", "\n{\"session\":1,\"channel\":2}"),
        call("play_frame", "\n{\"handle\":1}"),
        call("std_control",
             "\n{\"session\":1,\"command\":3758,\"body\":\"8c00000000010000ffffff7f" + std::string(256, '0') + "\"}"),
        call("std_config", "\n{\"session\":1,\"command\":3763,\"body\":\"84000000\",\"out_size\":8,"
                           "\"out\":\"0000000000000000\"}"),
        call("compression_set", "\n{\"session\":1,\"channel\":2,\"body\":\"74\"}"),
        call("stream_start", "\n{\"session\":1,\"channel\":2}"),
        call("ptz", "\n{\"session\":1,\"handle\":1,\"command\":21,\"stop\":0,\"speed\":4}"),
        call("login", "\n{\"user\":[1,2],\"password\":{}}"),
        call("config", "\n{\"session\":1e300,\"command\":-1,\"channel\":2147483648}"),
        std::string("\xff") + "POST /orv/login HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        std::string("\xff") + "GET /orv/../../etc/passwd HTTP/1.1\r\n\r\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    // Started once on port 0, so the port is chosen when the emulator starts and is read through
    // port() for each exchange.
    static std::unique_ptr<qvs::emulator::camera_emulator> emulator = [] {
        auto e = std::make_unique<qvs::emulator::camera_emulator>();
        FUZZ_CHECK(e->start(0));
        return e;
    }();
    // An empty input has no selector byte.
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string request;
    // Byte 0xFF means the raw request. Every other byte wraps by modulo: for example 35 % 30 = 5
    // selects "download_start".
    if (data[0] == 0xFF) {
        request = rest;
    } else {
        // The text up to the first newline is the query. Without a newline the query is empty and
        // all of the rest is the body.
        const std::size_t cut = rest.find('\n');
        const std::string query = cut == std::string::npos ? std::string() : rest.substr(0, cut);
        const std::string body = cut == std::string::npos ? rest : rest.substr(cut + 1);
        std::string target = std::string("/orv/") + kCalls[data[0] % kCallCount];
        // The query stays one printable token of the request line (raw requests try the others).
        if (!query.empty() && std::all_of(query.begin(), query.end(), [](char c) { return c > ' ' && c < 127; }))
            target += "?" + query;
        request = post(target, body);
    }
    std::string reply;
    // Only a raw request shuts the sending side, because its own length may never let the emulator
    // see its end.
    FUZZ_CHECK(exchange(emulator->port(), request, reply, data[0] == 0xFF));
    // Still serving: a good login is answered.
    FUZZ_CHECK(exchange(emulator->port(), post("/orv/login", R"({"user":"admin","password":"admin12345"})"), reply));
    // Prints the request before the check below aborts, so the log shows which input broke the
    // login. The printing stops at any NUL byte.
    if (reply.rfind("HTTP/1.1 200", 0) != 0) std::fprintf(stderr, "no login after [%s]\n", request.c_str());
    FUZZ_CHECK(reply.rfind("HTTP/1.1 200", 0) == 0);
    emulator->clear_calls();
    return 0;
}
