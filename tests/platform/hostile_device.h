#pragma once
// A device on loopback that answers one call as an attacker would: slowly, endlessly, or both.
// Every other call gets {"error":0,"session":1}. The hostile reply is written by a script that
// runs until the client hangs up, the device is destroyed, or a cap of its own passes (so a client
// without bounds still gets its test to end, late).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "free_port.h"

class hostile_device {
public:
    // Writes the reply; returns when done or when `out` fails (the client went away).
    class writer {
    public:
        writer(int fd, const std::atomic<bool>& stop, std::chrono::steady_clock::time_point cap)
            : fd_(fd), stop_(stop), cap_(cap) {}
        // False once the client is gone, the device stops or the cap passed.
        bool send(const std::string& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                if (!alive()) return false;
                const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return false;
            }
            return true;
        }
        bool pause(int milliseconds) {
            for (int waited = 0; waited < milliseconds; waited += 10) {
                if (!alive()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return alive();
        }
        bool alive() const { return !stop_.load() && std::chrono::steady_clock::now() < cap_; }

    private:
        int fd_;
        const std::atomic<bool>& stop_;
        std::chrono::steady_clock::time_point cap_;
    };
    using script = std::function<void(writer&)>;

    hostile_device(std::string call, script reply, int cap_seconds = 20)
        : path_("/orv/" + std::move(call)), script_(std::move(reply)), cap_seconds_(cap_seconds) {
        listener_ = listen_on_loopback(port_);
        if (port_ == 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~hostile_device() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    hostile_device(const hostile_device&) = delete;
    hostile_device& operator=(const hostile_device&) = delete;

    int port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Sends wake up now and then, so a client that stops reading never holds the device.
            timeval t{0, 100000};
            ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            answer(c);
            ::close(c);
        }
    }

    // Answers the requests of one connection in turn, until the hostile one or a hang-up.
    void answer(int fd) {
        std::string in;
        while (!stop_) {
            const auto head_end = in.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                char buffer[65536];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
                if (got > 0) in.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            std::size_t length = 0;
            const auto cl = in.find("Content-Length: ");
            if (cl != std::string::npos && cl < head_end) length = std::stoul(in.substr(cl + 16));
            if (in.size() < head_end + 4 + length) {
                char buffer[65536];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
                if (got > 0) in.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            const auto blank = in.find(' ');
            const std::string path = in.substr(blank + 1, in.find(' ', blank + 1) - blank - 1);
            in.erase(0, head_end + 4 + length);
            writer out(fd, stop_, std::chrono::steady_clock::now() + std::chrono::seconds(cap_seconds_));
            if (path == path_) {
                script_(out);
                return;
            }
            const std::string body = R"({"error":0,"session":1})";
            if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Orv-Error: 0\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body))
                return;
        }
    }

    std::string path_;
    script script_;
    int cap_seconds_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
