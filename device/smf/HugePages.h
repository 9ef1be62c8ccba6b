#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace smf {

// Asks the kernel to back the whole 2 MiB pages that lie in fresh memory at
// [data, data + bytes) with huge pages, before it is first written: one
// fault, instead of 512, for each of them. A hint; nothing changes where the
// kernel does not take it.
void adviseHugePages(void* data, std::size_t bytes);

// Memory for a large array: from 2 MiB on it starts on a 2 MiB boundary and
// reaches to the end of its last 2 MiB, so that huge pages can back all of
// it, and is advised so; from 64 KiB
// on it comes with its pages in place. Throws std::bad_alloc as new does;
// free it with freeLargeArray and the same size.
void* allocateLargeArray(std::size_t bytes);
void freeLargeArray(void* data, std::size_t bytes) noexcept;

// An allocator for the reader's large arrays (allocateLargeArray). A vector
// that grows with it leaves the new elements uninitialised, as `new T` does:
// the reader writes every element itself, and zeroing them first would be a
// pass over the memory of its own.
template <class T>
struct LargeArrayAllocator {
  using value_type = T;

  LargeArrayAllocator() = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateLargeArray(n * sizeof(T)));
  }
  void deallocate(T* data, std::size_t n) noexcept { freeLargeArray(data, n * sizeof(T)); }

  template <class U>
  void construct(U* at) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace smf
