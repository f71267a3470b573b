#include "os/work_memory.h"

#include <sys/resource.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qvs::os {

// The sanitizers bring allocators of their own, which glibc's settings do not reach.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QVS_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QVS_OWN_ALLOCATOR 1
#endif
#endif

bool keep_work_memory_in_heap() {
#if defined(__GLIBC__) && !defined(QVS_OWN_ALLOCATOR)
    // Blocks up to 1 GiB from the heap, and its free top kept whatever its size: a tuning at half
    // scale frees some 4 GB of feature-detection pictures after each sensor, and trimming them
    // between sensors only meant faulting them in again for the next. return_free_memory() gives
    // the memory back when the work is done. Fixed values also stop glibc's dynamic threshold,
    // which follows the largest block freed so far.
    // One arena for every thread: the heaps of a thread's own arena are at most 64 MiB each and
    // are unmapped as soon as they are empty, whatever the thresholds, so a tuning run on a worker
    // thread (as the workstation runs it) would fault its pictures in afresh for every sensor.
    constexpr int limit = 1 << 30;
    constexpr int never_trim = -1;
    return mallopt(M_MMAP_THRESHOLD, limit) == 1 && mallopt(M_TRIM_THRESHOLD, never_trim) == 1 &&
           mallopt(M_ARENA_MAX, 1) == 1;
#else
    return false;
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    return read && page > 0 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(page) : 0;
}

long page_faults() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return usage.ru_minflt + usage.ru_majflt;
}

namespace {
std::atomic<bool> hint_wanted{false};
}  // namespace

void set_large_pages_wanted(bool wanted) { hint_wanted.store(wanted); }
bool large_pages_wanted() { return hint_wanted.load(); }

void prefer_large_pages(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (!hint_wanted.load()) return;
    // Blocks below the heap's mmap threshold of a program that keeps its work memory in the heap,
    // so they are cut from the heap's top one after another and, freed, stay there as its free
    // top, still marked. Elsewhere they are mapped and unmapped again: a few calls, no harm.
    constexpr std::size_t block = std::size_t(128) << 20;
    // Under a capped address space the blocks are held, all at once, only up to half the room the
    // cap leaves: a hint that took it all would make every other thread's allocation fail meanwhile.
    rlimit cap{};
    if (getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY) {
        unsigned long pages = 0;
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        const bool read = f != nullptr && std::fscanf(f, "%lu", &pages) == 1;
        if (f != nullptr) std::fclose(f);
        const std::size_t mapped =
            read ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
        const std::size_t room = cap.rlim_cur > mapped ? static_cast<std::size_t>(cap.rlim_cur) - mapped : 0;
        bytes = std::min(bytes, read ? room / 2 : std::size_t(0));
    }
    std::vector<void*> held;
    for (std::size_t reserved = 0; reserved < bytes; reserved += block) {
        void* p = std::malloc(block);
        if (p == nullptr) break;
        held.push_back(p);
        prefer_large_pages_at(p, block);
    }
    for (void* p : held) std::free(p);
#else
    (void)bytes;
#endif
}

void prefer_large_pages_at(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t page = 4096;
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    // Only a hint: where the kernel has no large pages to give, faults stay as they were.
    if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace qvs::os
