#include "device/smf/BlockArray.h"
#include "device/smf/HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::uint64_t valueAt(std::uint64_t i) { return i * 0x9E3779B97F4A7C15u; }

// A vector grown one element at a time passes through every kind of memory
// the reader's allocator hands out (the heap, pages mapped in place, 2 MiB
// aligned huge pages), and is copied from each into the next.
TEST(LargeArrayAllocator, KeepsWhatItHoldsThroughEveryKindOfMemory) {
  std::vector<std::uint64_t, smf::LargeArrayAllocator<std::uint64_t>> values;
  const std::uint64_t count = (std::uint64_t{5} << 20) / sizeof(std::uint64_t);  // 5 MiB
  std::size_t capacity = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    values.push_back(valueAt(i));
    if (values.capacity() == capacity) continue;
    capacity = values.capacity();
    for (std::uint64_t k = 0; k <= i; ++k) ASSERT_EQ(values[k], valueAt(k)) << "after growing to " << capacity;
    if (capacity * sizeof(std::uint64_t) >= (std::size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % (std::uintptr_t{2} << 20), 0u)
          << capacity * sizeof(std::uint64_t) << " bytes not on a 2 MiB boundary";
    }
  }
  // Back to the heap and out again.
  values.resize(10);
  values.shrink_to_fit();
  values.resize(count, 7);
  EXPECT_EQ(values[9], valueAt(9));
  EXPECT_EQ(values[count - 1], 7u);
}

// Blocks of every size, the later ones on huge pages: each element where it
// was put.
TEST(BlockArray, HoldsEveryElementWhereItWasPut) {
  smf::BlockArray<std::uint64_t> blocks;
  const std::uint64_t count = 3'000'000;  // past the first 2 MiB block
  for (std::uint64_t i = 0; i < count; ++i) blocks.push_back(i ^ 0x5555);
  ASSERT_EQ(blocks.size(), count);
  for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(blocks[i], i ^ 0x5555) << "element " << i;
}

}  // namespace
