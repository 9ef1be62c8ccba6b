#include "device/smf/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace smf {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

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
  if (bytes < kHuge) return ::operator new(bytes);
  void* data = ::operator new(bytes, std::align_val_t{kHuge});
  adviseHugePages(data, bytes);
  return data;
}

void freeLargeArray(void* data, std::size_t bytes) noexcept {
  if (bytes < kHuge)
    ::operator delete(data);
  else
    ::operator delete(data, std::align_val_t{kHuge});
}

}  // namespace smf
