#include "qvs_ui/backend.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <condition_variable>
#include <mutex>

namespace qvs::ui {

backend::backend() : ui_thread_(std::this_thread::get_id()) {}
backend::~backend() = default;

bool backend::open_document(const std::string&) { return false; }

void backend::send(const std::function<void()>& work) {
    if (on_ui_thread()) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        work();
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return done; });
}

namespace {
std::atomic<backend*> g_backend{nullptr};
std::string g_app_name = "trevasc";

std::mutex g_workers_mutex;
std::condition_variable g_workers_cv;
int g_workers = 0;
}  // namespace

void set_backend(backend* b) { g_backend = b; }
backend& current_backend() { return *g_backend.load(); }
bool has_backend() { return g_backend.load() != nullptr; }

void set_app_name(const std::string& name) { g_app_name = name; }
const std::string& app_name() { return g_app_name; }

bool start_worker(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> l(g_workers_mutex);
        ++g_workers;
    }
    auto body = [w = std::move(work)] {
        w();
        std::lock_guard<std::mutex> l(g_workers_mutex);
        --g_workers;
        g_workers_cv.notify_all();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> l(g_workers_mutex);
        --g_workers;
        return false;
    }
    return true;
}

int running_workers() {
    std::lock_guard<std::mutex> l(g_workers_mutex);
    return g_workers;
}

void wait_for_workers() {
    for (;;) {
        if (has_backend() && current_backend().on_ui_thread()) current_backend().pump();
        std::unique_lock<std::mutex> l(g_workers_mutex);
        if (g_workers == 0) return;
        g_workers_cv.wait_for(l, std::chrono::milliseconds(10));
    }
}

}  // namespace qvs::ui
