#include "device/smf/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace smf {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
// From here on up to kHuge, an array is mapped with its pages in place.
constexpr std::size_t kPopulated = std::size_t{64} << 10;

}  // namespace

void adviseHugePages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void* allocateLargeArray(std::size_t bytes) {
  if (bytes < kPopulated) return ::operator new(bytes);
  if (bytes < kHuge) {
    // Mapped with its pages in place: one call, where writing them would
    // take a page fault for each 4 KiB, and faults are dear in a virtual machine.
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    return data;
  }
  if (bytes > static_cast<std::size_t>(-1) - kHuge) throw std::bad_alloc();
  // To the end of its last 2 MiB, so that huge pages back the end too.
  const std::size_t whole = (bytes + kHuge - 1) & ~(kHuge - 1);
  void* data = ::operator new(whole, std::align_val_t{kHuge});
  adviseHugePages(data, whole);
  return data;
}

void freeLargeArray(void* data, std::size_t bytes) noexcept {
  if (bytes < kPopulated)
    ::operator delete(data);
  else if (bytes < kHuge)
    ::munmap(data, bytes);
  else
    ::operator delete(data, std::align_val_t{kHuge});
}

}  // namespace smf
