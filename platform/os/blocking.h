#pragma once
// Calls that may hold their thread for a noticeable time (a device request, a wait for a program,
// a pause) say so here, so the window layer can show that the interface thread is busy.
#include <functional>

namespace qvs::os {

// Told on entry to and exit from every such call, on the calling thread; null: nobody.
using blocking_hook = void (*)();
void set_blocking_hooks(blocking_hook enter, blocking_hook leave);

// Marks its scope as one such call.
class blocking_call {
public:
    blocking_call();
    ~blocking_call();
    blocking_call(const blocking_call&) = delete;
    blocking_call& operator=(const blocking_call&) = delete;

private:
    blocking_hook leave_;
};

// Runs `work`, a call that may wait a long time on something outside (a device that does not
// answer), where the window layer wants it: on its interface thread, on a helper thread while the
// windows go on drawing themselves; anywhere else, and without a runner, right here. The work must
// need nothing of its calling thread (its thread-local state); an exception it throws comes back.
using blocking_runner = void (*)(const std::function<void()>& work);
void set_blocking_runner(blocking_runner runner);
void run_blocking(const std::function<void()>& work);

}  // namespace qvs::os
