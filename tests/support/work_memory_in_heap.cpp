// Linked into the test programs that run whole tunings: they keep the tuning's large work
// pictures in the heap, as the programs that tune do (os/work_memory.h). Without it most of a
// tuning goes in page faults. It runs while static objects are made, before main and before
// any thread; programs that open windows do not link it.
#include "os/work_memory.h"

namespace {

[[maybe_unused]] const bool work_memory_in_heap = qvs::os::keep_work_memory_in_heap();

}  // namespace
