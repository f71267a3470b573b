// The login that a thread's camera requests go to. A worker thread names the login it was
// started on, so a logout or a new login meanwhile never sends its results to another camera:
// its requests fail with the old login instead.
#pragma once

// The worker's own login on a thread that set one, otherwise the session's.
int RequestLoginId();

class ScopedRequestLogin {
public:
    explicit ScopedRequestLogin(int login_id);
    ~ScopedRequestLogin();
    ScopedRequestLogin(const ScopedRequestLogin&) = delete;
    ScopedRequestLogin& operator=(const ScopedRequestLogin&) = delete;

private:
    int previous_;
    bool had_previous_;
};
