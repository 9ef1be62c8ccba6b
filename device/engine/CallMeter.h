#pragma once

// What a render call costs the machine: the render thread's own CPU time,
// measured, or modelled by a test so that what it checks does not depend on
// the machine it runs on.

#include <cstdint>
#include <ctime>

namespace engine {

// A clock's reading in nanoseconds. CLOCK_MONOTONIC is the vDSO's: no system
// call; a thread's CPU clock is a system call that never blocks.
std::int64_t clockNs(clockid_t clock) noexcept;

class CallMeter {
public:
  virtual ~CallMeter() = default;
  // Render side, at the start of a call.
  virtual void begin() noexcept = 0;
  // Render side, at its end: CPU nanoseconds of a call of `frames` that
  // started `noteOns` notes and sent `messages` other messages.
  virtual std::int64_t end(int frames, std::int64_t noteOns, std::int64_t messages) noexcept = 0;
};

// The calling thread's CPU time (not wall time: a preempted thread has spent nothing).
class ThreadCpuMeter final : public CallMeter {
public:
  void begin() noexcept override;
  std::int64_t end(int frames, std::int64_t noteOns, std::int64_t messages) noexcept override;

private:
  std::int64_t startedNs_ = 0;
};

}  // namespace engine
