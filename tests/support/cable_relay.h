#pragma once
// A relay on loopback in front of a device, whose cable a test can pull: from then on nothing passes
// either way and nothing is closed. Connections stay open and new ones are taken, but every byte
// is swallowed, so the client waits as it would for a device whose cable is out (no reset, no end,
// no answer), until its own time-outs end the wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class cable_relay {
public:
    explicit cable_relay(int target) : target_(target) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this] { accept_loop(); });
    }
    ~cable_relay() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accepter_.join();
        for (auto& t : pipes_) t.join();
    }
    cable_relay(const cable_relay&) = delete;
    cable_relay& operator=(const cable_relay&) = delete;

    int port() const { return port_; }
    void pull() { pulled_ = true; }
    void plug_in() { pulled_ = false; }
    // A slow line: from hold() nothing passes, but nothing is lost either; release() lets all that
    // waited through, so the device answers late.
    void hold() { held_ = true; }
    void release() { held_ = false; }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        return a;
    }

    void accept_loop() {
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // With the cable out the device is never reached: the connection leads nowhere.
            int server = -1;
            if (!pulled_) {
                server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in a = loopback(target_);
                if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                    ::close(server);
                    ::close(client);
                    continue;
                }
            }
            pipes_.emplace_back([this, client, server] { relay(client, server); });
        }
    }

    void relay(int client, int server) {
        char buffer[65536];
        bool closed = false;
        while (!stop_ && !closed) {
            if (held_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, server < 0 ? 1 : 2, 100) <= 0) continue;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 && i == 1 && pulled_) {
                    // The device's end of it never reaches the client.
                    ::close(server);
                    server = -1;
                    break;
                }
                if (n <= 0) {
                    closed = true;
                    break;
                }
                if (pulled_ || server < 0) continue;  // lost on the way
                if (::send(i == 0 ? server : client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    closed = true;
            }
        }
        ::close(client);
        if (server >= 0) ::close(server);
    }

    int target_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pulled_{false};
    std::atomic<bool> held_{false};
    std::thread accepter_;
    std::vector<std::thread> pipes_;  // accepter thread only, joined after it
};
