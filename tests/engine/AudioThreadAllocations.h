#pragma once

// Counts the allocations (operator new) made on a thread that asked for it,
// so that a test can show the render side never allocates.

#include <cstdint>

namespace enginetest {

// From now on, allocations on the calling thread are counted.
void countAllocationsOnThisThread();
// How many the counting threads have made so far.
std::uint64_t countedAllocations();

}  // namespace enginetest
