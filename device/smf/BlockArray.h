#pragma once

// An array that grows by blocks, each twice the size of the one before, and
// never moves what it holds: a push copies nothing and asks for memory a
// dozen times for millions of elements, where a deque asks every 512 bytes;
// a large block lies on huge pages (HugePages.h).

#include "device/smf/HugePages.h"

#include <bit>
#include <cstddef>
#include <vector>

namespace smf {

template <class T>
class BlockArray {
public:
  void push_back(const T& value) {
    if (next_ == blockEnd_) grow();
    *next_++ = value;
  }

  std::size_t size() const { return blocks_.empty() ? 0 : firstOf(blocks_.size() - 1) + (next_ - blocks_.back().data()); }

  const T& operator[](std::size_t i) const {
    const std::size_t block = std::bit_width(i / kFirst + 1) - 1;
    return blocks_[block][i - firstOf(block)];
  }

private:
  static constexpr std::size_t kFirst = 256;  // elements in the first block

  // The index of block b's first element: blocks 0 to b-1 hold kFirst (2^b - 1).
  static std::size_t firstOf(std::size_t block) { return kFirst * ((std::size_t{1} << block) - 1); }

  void grow() {
    // Sized at once, its elements left unwritten until they are pushed.
    blocks_.emplace_back(kFirst << blocks_.size());
    next_ = blocks_.back().data();
    blockEnd_ = next_ + blocks_.back().size();
  }

  std::vector<std::vector<T, LargeArrayAllocator<T>>> blocks_;
  T* next_ = nullptr;
  T* blockEnd_ = nullptr;
};

}  // namespace smf
