// Large pages for feature detection's scale space.
#include "auto_fine_tuning.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvs {

void prefer_large_pages(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Blocks below the heap's mmap threshold of a program that keeps its work memory in the heap,
    // so they are cut from the heap's top one after another and, freed, stay there as its free
    // top, still marked. Elsewhere they are mapped and unmapped again: a few calls, no harm.
    constexpr std::size_t block = std::size_t(128) << 20;
    constexpr std::uintptr_t page = 4096;
    std::vector<void*> held;
    for (std::size_t reserved = 0; reserved < bytes; reserved += block) {
        void* p = std::malloc(block);
        if (p == nullptr) break;
        held.push_back(p);
        const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + block) & ~(page - 1);
        // Only a hint: where the kernel has no large pages to give, faults stay as they were.
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    for (void* p : held) std::free(p);
#else
    (void)bytes;
#endif
}

}  // namespace qvs
