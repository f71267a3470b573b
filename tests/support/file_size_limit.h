// Files of this process may not grow past a size while the object lives, as on a full disk; a
// limit that holds for every user, root included, unlike permissions. A write past it fails
// (the signal it would raise is ignored meanwhile).
#pragma once

#include <sys/resource.h>

#include <csignal>

class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        if (!ok_) return;
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~file_size_limit() { lift(); }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

    bool in_force() const { return ok_; }
    // Restores the limit and the signal's handling before the object goes.
    void lift() {
        if (lifted_) return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    rlimit saved_{};
    void (*handler_)(int) = SIG_DFL;
    bool ok_ = false;
    bool lifted_ = false;
};
