// The heap's handling of large work memory: blocks freed between pictures are reused without
// fresh pages from the kernel, and given back on request, while another thread allocates.
#include "os/work_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t block_bytes = std::size_t{24} << 20;  // larger than glibc's largest dynamic threshold
constexpr int blocks = 4;
constexpr std::size_t mib = std::size_t{1} << 20;

// One round of a picture's work: several large blocks made, written and freed.
void work_round() {
    std::vector<unsigned char*> held;
    for (int b = 0; b < blocks; ++b) {
        auto* p = static_cast<unsigned char*>(std::malloc(block_bytes));
        ASSERT_NE(p, nullptr);
        std::memset(p, b + 1, block_bytes);
        held.push_back(p);
    }
    for (unsigned char* p : held) std::free(p);
}

TEST(WorkMemory, LargeBlocksStayInTheHeapUntilReturned) {
    // The allocator's settings are process-wide: this test program sets them before any thread.
    if (!qvs::os::keep_work_memory_in_heap()) GTEST_SKIP() << "no allocator settings here (sanitizer build)";
    const std::size_t before = qvs::os::resident_bytes();
    ASSERT_GT(before, 0u);
    work_round();
    const long faults = qvs::os::page_faults();
    for (int round = 0; round < 5; ++round) work_round();
    // Without the setting every round faults in all its pages again (4 x 24 MiB = 24576 pages).
    EXPECT_LT(qvs::os::page_faults() - faults, 2000);
    EXPECT_GT(qvs::os::resident_bytes(), before + 64 * mib) << "freed blocks kept for the next round";
    qvs::os::return_free_memory();
    EXPECT_LT(qvs::os::resident_bytes(), before + 16 * mib) << "free memory handed back";
}

TEST(WorkMemory, LargeBlocksStayInTheHeapOnAWorkerThread) {
    // The workstation tunes on a worker thread; a thread's own arena would unmap its heaps as
    // soon as they are empty, whatever the thresholds.
    if (!qvs::os::keep_work_memory_in_heap()) GTEST_SKIP() << "no allocator settings here (sanitizer build)";
    long faults = 0;
    std::thread worker([&faults] {
        work_round();
        const long before = qvs::os::page_faults();
        for (int round = 0; round < 5; ++round) work_round();
        faults = qvs::os::page_faults() - before;
    });
    worker.join();
    EXPECT_LT(faults, 2000);
    qvs::os::return_free_memory();
}

TEST(WorkMemory, AnotherThreadAllocatesWhileMemoryIsReturned) {
    if (!qvs::os::keep_work_memory_in_heap()) GTEST_SKIP() << "no allocator settings here (sanitizer build)";
    std::atomic<bool> stop{false};
    std::atomic<int> damaged{0};
    std::thread other([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::size_t n = (i % 3 + 1) * mib;
            auto* p = static_cast<unsigned char*>(std::malloc(n));
            if (p == nullptr) {
                ++damaged;
                continue;
            }
            std::memset(p, i & 0xFF, n);
            for (std::size_t k = 0; k < n; k += 4096)
                if (p[k] != static_cast<unsigned char>(i & 0xFF)) ++damaged;
            std::free(p);
        }
    });
    for (int round = 0; round < 3; ++round) {
        work_round();
        qvs::os::return_free_memory();
    }
    stop = true;
    other.join();
    EXPECT_EQ(damaged.load(), 0);
}

}  // namespace
