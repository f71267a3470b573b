// Preloaded into every process of the thread-checked test run (the test programs and the
// programs they start), it sets up what that run needs in each of them.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

// The checker's options: every report is printed (a test with any fails at its exit), lock
// orders show both stacks, and the suppressions beside this file are read.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "halt_on_error=0 second_deadlock_stack=1 suppressions=" QVS_THREAD_CHECK_SUPPRESSIONS;
}

namespace {

// OpenCV runs its loops on its own thread pool, whose synchronisation ThreadSanitizer cannot see
// (the library is not instrumented), so every loop body would be reported as racing with its
// caller. The check runs OpenCV's loops on the calling thread; our own threads stay checked.
//
// OpenCV's picture codecs are listed in a function-local static made on first use. Uninstrumented
// code reads its "already made" flag without telling the checker, so two threads writing their
// first pictures looked as if one read the list while the other made it. Making the list here,
// before any thread starts, orders it before every later use.
__attribute__((constructor)) void prepare_opencv() {
    cv::setNumThreads(0);
    cv::haveImageWriter(".png");
}

}  // namespace
