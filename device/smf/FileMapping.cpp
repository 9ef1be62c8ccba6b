#include "device/smf/FileMapping.h"

#include <array>
#include <atomic>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace smf {

namespace {

// The mappings the SIGBUS handler answers for. A fixed table of atomics, so
// that the handler reads it without locks: a player holds two or three songs
// at most.
struct Range {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
std::array<Range, 64> mappings;
std::uintptr_t pageSize = 4096;
struct sigaction previousAction {};

void onSigbus(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const Range& range : mappings) {
    if (address < range.begin.load(std::memory_order_acquire) || address >= range.end.load(std::memory_order_acquire))
      continue;
    // The file ends before this page now: zeros take its place, and the read
    // that faulted runs again on them.
    void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
    if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) return;
  }
  // Not one of ours: as before the handler was there.
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
  } else {
    // The fault comes back when the handler returns, and now ends the program.
    ::signal(SIGBUS, SIG_DFL);
  }
}

bool installHandler() {
  pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = onSigbus;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &previousAction) == 0;
}

Range* claimRange(std::uintptr_t begin, std::uintptr_t end) {
  static std::mutex claiming;
  std::lock_guard lock(claiming);
  for (Range& range : mappings) {
    if (range.end.load(std::memory_order_relaxed) != 0) continue;
    range.begin.store(begin, std::memory_order_release);
    range.end.store(end, std::memory_order_release);
    return &range;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const std::uint8_t> mapFile(int fd, std::size_t size) {
  static const bool guarded = installHandler();
  if (!guarded || size == 0) return nullptr;
  // Populated at once: one pass over the page cache instead of a fault for
  // every page as the reader goes.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  Range* range = claimRange(begin, begin + size);
  if (range == nullptr) {
    ::munmap(data, size);
    return nullptr;
  }
  return {static_cast<const std::uint8_t*>(data), [range, size](const std::uint8_t* bytes) {
            range->end.store(0, std::memory_order_release);
            range->begin.store(0, std::memory_order_release);
            ::munmap(const_cast<std::uint8_t*>(bytes), size);
          }};
}

}  // namespace smf
