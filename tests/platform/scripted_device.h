#pragma once
// A device on loopback that answers each request with raw reply bytes a test sets, whatever they
// hold (several replies, half a reply, no HTTP at all), so the client's reading of a reply and its
// choice to keep the connection can be checked. Once the script is used up every request gets the
// standing reply. One connection is served at a time, as one client object uses them.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"

class scripted_device {
public:
    struct answer {
        std::string bytes;
        bool end_after = false;  // shut the sending side after the bytes: the client sees the end
        std::size_t piece = 0;   // 0: one send; else sends of this many bytes with a short pause between
    };

    static const std::string& standing_body() {
        static const std::string body = "standing reply";
        return body;
    }

    scripted_device() {
        listener_ = listen_on_loopback(port_);
        if (port_ == 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_device() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    scripted_device(const scripted_device&) = delete;
    scripted_device& operator=(const scripted_device&) = delete;

    int port() const { return port_; }

    // The answers to the next requests, in order; the counts start again from zero.
    void script(std::vector<answer> answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.assign(answers.begin(), answers.end());
        scripted_sent_ = 0;
        connections_ = 0;
    }

    // Waits until `count` scripted answers were written out (or failed to be); false if not in time.
    bool wait_sent(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return sent_.wait_for(lock, timeout, [&] { return scripted_sent_ >= count; });
    }

    // Connections accepted since the last script().
    int connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
            }
            answer_requests(c);
            ::close(c);
        }
    }

    // Reads one request head and its Content-Length body; false at the connection's end.
    bool read_request(int fd, std::string& in) {
        for (;;) {
            const auto head_end = in.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t length = 0;
                const auto cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < head_end) length = std::stoul(in.substr(cl + 16));
                if (in.size() >= head_end + 4 + length) {
                    in.erase(0, head_end + 4 + length);
                    return true;
                }
            }
            pollfd p{fd, POLLIN, 0};
            if (stop_) return false;
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[65536];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EINTR)) return false;
            if (got > 0) in.append(buffer, static_cast<std::size_t>(got));
        }
    }

    static void send_all(int fd, const std::string& bytes, std::size_t piece) {
        const std::size_t step = piece == 0 ? bytes.size() : piece;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            if (at > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            const std::string part = bytes.substr(at, step);
            std::size_t sent = 0;
            while (sent < part.size()) {
                const ssize_t n = ::send(fd, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
                if (n <= 0 && errno != EINTR) return;  // the client went away
                if (n > 0) sent += static_cast<std::size_t>(n);
            }
        }
    }

    void answer_requests(int fd) {
        std::string in;
        while (read_request(fd, in)) {
            answer a;
            bool scripted = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!script_.empty()) {
                    a = std::move(script_.front());
                    script_.pop_front();
                    scripted = true;
                }
            }
            if (!scripted)
                a.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(standing_body().size()) + "\r\n\r\n" +
                          standing_body();
            send_all(fd, a.bytes, a.piece);
            if (a.end_after) ::shutdown(fd, SHUT_WR);
            if (scripted) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++scripted_sent_;
                sent_.notify_all();
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable sent_;
    std::deque<answer> script_;
    int scripted_sent_ = 0;
    int connections_ = 0;
    std::thread thread_;
};
