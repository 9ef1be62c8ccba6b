/*
 * Costs a render call as the difference between two pairs of clock readings; begin() and end()
 * must run on the same thread, whose CPU clock they read.
 */
#include "device/engine/CallMeter.h"

namespace engine {

std::int64_t clockNs(clockid_t clock) noexcept {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void ThreadCpuMeter::begin() noexcept { started_ = {clockNs(CLOCK_THREAD_CPUTIME_ID), clockNs(CLOCK_MONOTONIC)}; }

CallCost ThreadCpuMeter::end(int, std::int64_t, std::int64_t) noexcept {
  return {clockNs(CLOCK_THREAD_CPUTIME_ID) - started_.cpuNs, clockNs(CLOCK_MONOTONIC) - started_.wallNs};
}

}  // namespace engine
