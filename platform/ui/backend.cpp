#include "qvs_ui/backend.h"

#include "os/blocking.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <condition_variable>
#include <mutex>

namespace qvs::ui {

backend::backend() : ui_thread_(std::this_thread::get_id()) {}
backend::~backend() = default;

bool backend::open_document(const std::string&) { return false; }

void backend::close_message_boxes(dialog*) {}

void backend::show_busy(bool) {}

void backend::begin_busy() {
    if (!on_ui_thread()) return;
    if (busy_depth_++ == 0 && !busy_shown_) {
        busy_shown_ = true;
        show_busy(true);
    }
}

void backend::end_busy() {
    if (!on_ui_thread() || busy_depth_ == 0) return;
    if (--busy_depth_ > 0 || busy_end_queued_) return;
    // Taken down once the thread is back in its loop: the next call of the same handler would
    // otherwise make the cursor flicker between calls.
    busy_end_queued_ = true;
    post([this] {
        busy_end_queued_ = false;
        settle_busy();
    });
}

void backend::settle_busy() {
    if (busy_depth_ == 0 && busy_shown_) {
        busy_shown_ = false;
        show_busy(false);
    }
}

bool backend::may_deliver_held(unsigned moment, bool acts) {
    if (moment == input_moment_.load()) return true;
    if (acts) held_input_dropped();
    return false;
}

void backend::held_input_dropped() {
    if (held_notice_queued_) return;
    held_notice_queued_ = true;
    // Told after the work under way (the box that made the input stale) has had its turn.
    post([this] {
        held_notice_queued_ = false;
        if (held_dropped_notice_) held_dropped_notice_();
    });
}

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

// Workers are detached, and one may still be on its way out (counting itself off) while the
// program's statics are destroyed at exit: the count and its lock are never destroyed.
struct worker_count {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};
worker_count& workers() {
    static worker_count* const count = new worker_count;
    return *count;
}
}  // namespace

// Workers call these too: the backend is read once, and only its interface thread acts.
static void enter_blocking_call() {
    if (backend* b = g_backend.load()) b->begin_busy();
}

static void leave_blocking_call() {
    if (backend* b = g_backend.load()) b->end_busy();
}

// The interface thread's long calls let its windows draw; other threads' run where they are.
static void run_blocking_call(const std::function<void()>& work) {
    backend* b = g_backend.load();
    if (b && b->on_ui_thread())
        b->run_while_drawing(work);
    else
        work();
}

void set_backend(backend* b) {
    g_backend = b;
    if (b) {
        qvs::os::set_blocking_hooks(enter_blocking_call, leave_blocking_call);
        qvs::os::set_blocking_runner(run_blocking_call);
    } else {
        qvs::os::set_blocking_hooks(nullptr, nullptr);
        qvs::os::set_blocking_runner(nullptr);
    }
}
backend& current_backend() { return *g_backend.load(); }
bool has_backend() { return g_backend.load() != nullptr; }

void set_app_name(const std::string& name) { g_app_name = name; }
const std::string& app_name() { return g_app_name; }

bool start_worker(std::function<void()> work) {
    worker_count& count = workers();
    {
        std::lock_guard<std::mutex> l(count.mutex);
        ++count.running;
    }
    auto body = [w = std::move(work), &count] {
        w();
        std::lock_guard<std::mutex> l(count.mutex);
        --count.running;
        count.ended.notify_all();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> l(count.mutex);
        --count.running;
        return false;
    }
    return true;
}

int running_workers() {
    worker_count& count = workers();
    std::lock_guard<std::mutex> l(count.mutex);
    return count.running;
}

void wait_for_workers() {
    worker_count& count = workers();
    for (;;) {
        if (has_backend() && current_backend().on_ui_thread()) current_backend().pump();
        std::unique_lock<std::mutex> l(count.mutex);
        if (count.running == 0) return;
        count.ended.wait_for(l, std::chrono::milliseconds(10));
    }
}

}  // namespace qvs::ui
