#include "device/smf/HugePages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace smf {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
}

void preferHugePages(void* data, std::size_t size) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

ByteBuffer::ByteBuffer(std::size_t size) : size_(size), mapped_(size == 0 ? 1 : size) {
  void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<std::uint8_t*>(p);
  preferHugePages(data_, mapped_);
}

ByteBuffer::~ByteBuffer() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
}

}  // namespace smf
