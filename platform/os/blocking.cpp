#include "os/blocking.h"

#include <atomic>

namespace qvs::os {
namespace {
std::atomic<blocking_hook> g_enter{nullptr};
std::atomic<blocking_hook> g_leave{nullptr};
std::atomic<blocking_runner> g_runner{nullptr};
}  // namespace

void set_blocking_runner(blocking_runner runner) { g_runner = runner; }

void run_blocking(const std::function<void()>& work) {
    if (const blocking_runner runner = g_runner.load())
        runner(work);
    else
        work();
}

void set_blocking_hooks(blocking_hook enter, blocking_hook leave) {
    g_enter = enter;
    g_leave = leave;
}

// The leave hook is taken with the enter, so a change of hooks between the two never leaves an
// entry without its exit.
blocking_call::blocking_call() : leave_(nullptr) {
    const blocking_hook enter = g_enter.load();
    const blocking_hook leave = g_leave.load();
    if (!enter || !leave) return;
    leave_ = leave;
    enter();
}

blocking_call::~blocking_call() {
    if (leave_) leave_();
}

}  // namespace qvs::os
