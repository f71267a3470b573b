#pragma once
// The process heap's handling of large work memory, for programs that run the fine tuning.
//
// The tuning (OpenCV's feature detection above all) makes and frees full-size float pictures by
// the hundred. With the allocator's default thresholds each one is mapped fresh from the kernel
// and unmapped on release, so most of a tuning went in page faults. A program that tunes calls
// keep_work_memory_in_heap() once at its start and return_free_memory() after each tuning.

#include <cstddef>

namespace qvs::os {

// Large blocks come from the heap and freed ones stay there for the next picture, on every thread:
// all threads then share the main heap, and its free memory stays until return_free_memory(). The
// allocator's settings are process-wide and are not meant to change while other threads allocate,
// so call this at the start of main, before the program starts any thread. Returns false where
// the allocator has no such settings (the program then runs as before, only slower).
bool keep_work_memory_in_heap();

// Hands the free memory of every heap back to the kernel (after a tuning, so the process does
// not stay at the tuning's peak). Safe from any thread while others allocate.
void return_free_memory();

// Whether prefer_large_pages() marks the heap's top at all: no unless a program asks for it (a
// benchmark compares both). Measured in fresh processes, a first tuning spent more than twice the
// kernel time with the hint (zeroing 2 MiB pages) and was slower; warm tunings gained little beside
// what the heap settings give. Call before any thread starts.
void set_large_pages_wanted(bool wanted);
bool large_pages_wanted();

// Marks at least `bytes` of the heap's free top for large pages, where the next large blocks will
// be cut, when large_pages_wanted(). Feature detection fills some 130 full-size float pictures per
// strip, faulted in one 4 KiB page at a time after the program handed the memory back. Contents are
// the same either way.
void prefer_large_pages(std::size_t bytes);
// Marks the whole pages of the block [data, data + bytes) for large pages, e.g. a large picture
// about to be written all over. Only a hint: contents are the same either way.
void prefer_large_pages_at(void* data, std::size_t bytes);

// The process's resident memory in bytes now (0 where it cannot be read).
std::size_t resident_bytes();

// Minor and major page faults of the process so far.
long page_faults();

}  // namespace qvs::os
