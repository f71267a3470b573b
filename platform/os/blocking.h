#pragma once
// Calls that may hold their thread for a noticeable time (a device request, a wait for a program,
// a pause) say so here, so the window layer can show that the interface thread is busy.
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

}  // namespace qvs::os
