#pragma once

#include <cstddef>

namespace smf {

// Asks the kernel to back the whole 2 MiB pages that lie in fresh memory at
// [data, data + bytes) with huge pages, before it is first written: one
// fault, instead of 512, for each of them. A hint; nothing changes where the
// kernel does not take it.
void adviseHugePages(void* data, std::size_t bytes);

}  // namespace smf
