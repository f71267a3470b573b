/*
 * Serves HTTP on loopback from one thread that the constructor starts. serve polls the listener
 * and every open connection, keeps each connection's unread bytes, and lets
 * answer_complete_requests cut out whole requests and answer each with the body stored for its
 * path. set_reply writes that map from the test's thread while serve reads it, so both take
 * mutex_. The destructor raises stop_ and joins before it closes the listener.
 */
#pragma once
// A device on loopback that answers each control call with whatever body a
// test (or a fuzz target) sets, so replies no real camera or the emulator would
// send can reach the client. Plain HTTP/1.1 over a socket, one thread,
// connections kept open as the client keeps them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"

class fake_device {
public:
    fake_device() {
        listener_ = listen_on_loopback(port_);
        // When listen_on_loopback leaves port_ at 0, no thread starts, so port() reports 0 and the
        // destructor has nothing to join.
        if (port_ == 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~fake_device() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    fake_device(const fake_device&) = delete;
    fake_device& operator=(const fake_device&) = delete;

    int port() const { return port_; }

    // The body of the next replies to "/orv/<call>"; calls without one get {"error":0}.
    void set_reply(const std::string& call, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The key carries the prefix so it equals the path cut from the request line, e.g. "login"
        // becomes "/orv/login"; setting the same call again replaces the earlier body.
        replies_["/orv/" + call] = body;
    }

private:
    std::string reply_for(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = replies_.find(path);
        return it == replies_.end() ? std::string("{\"error\":0}") : it->second;
    }

    void serve() {
        std::vector<int> open;
        std::map<int, std::string> pending;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : open) fds.push_back({fd, POLLIN, 0});
            // The 20 ms timeout bounds how long serve takes to notice stop_ after the destructor
            // sets it.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) open.push_back(c);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                // Hang-ups and errors also go to recv, which then returns 0 or -1, and the
                // connection is closed and forgotten.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int fd = fds[i].fd;
                char buffer[65536];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::close(fd);
                    pending.erase(fd);
                    open.erase(std::find(open.begin(), open.end(), fd));
                    continue;
                }
                std::string& in = pending[fd];
                in.append(buffer, static_cast<std::size_t>(got));
                answer_complete_requests(fd, in);
            }
        }
        for (int fd : open) ::close(fd);
    }

    void answer_complete_requests(int fd, std::string& in) {
        for (;;) {
            const auto head_end = in.find("\r\n\r\n");
            if (head_end == std::string::npos) return;
            std::size_t length = 0;
            const auto cl = in.find("Content-Length: ");
            // Only the exact spelling "Content-Length: " (16 characters) counts; stoul reads the
            // digits after it and stops at the "\r".
            if (cl != std::string::npos && cl < head_end) length = std::stoul(in.substr(cl + 16));
            // With the blank line found at 40 and a length of 10, the request is whole once 54
            // bytes are buffered; until then the bytes wait for the next recv.
            if (in.size() < head_end + 4 + length) return;
            const auto blank = in.find(' ');
            const auto path_end = in.find(' ', blank + 1);
            const std::string path = in.substr(blank + 1, path_end - blank - 1);
            // Removing the request before answering lets the loop go on to a second request
            // already buffered behind it.
            in.erase(0, head_end + 4 + length);
            const std::string body = reply_for(path);
            const std::string out =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            std::size_t sent = 0;
            while (sent < out.size()) {
                const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, std::string> replies_;
    std::thread thread_;
};
