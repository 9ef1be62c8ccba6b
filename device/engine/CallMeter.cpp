#include "device/engine/CallMeter.h"

#include <ctime>

namespace engine {
namespace {

std::int64_t threadCpuNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void ThreadCpuMeter::begin() noexcept { startedNs_ = threadCpuNs(); }

std::int64_t ThreadCpuMeter::end(int, std::int64_t, std::int64_t) noexcept { return threadCpuNs() - startedNs_; }

}  // namespace engine
