#pragma once

// Counts the allocations and releases made on a thread that asked for it, at
// the C library's level (malloc, calloc, realloc, free and the aligned ones,
// so FluidSynth's and libgomp's too) and operator new's, so that a test can
// show the render side never allocates.

#include <cstdint>

namespace enginetest {

// From now on, allocations on the calling thread are counted.
void countAllocationsOnThisThread();
// From now on, no more: the thread's own memory may go.
void stopCountingOnThisThread();
// How many the counting threads have made so far.
std::uint64_t countedAllocations();

}  // namespace enginetest
