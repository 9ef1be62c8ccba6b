#pragma once

// What a render call costs the machine: the render thread's own CPU time and
// the wall time it took, measured, or modelled by a test so that what it
// checks does not depend on the machine it runs on.

#include <cstdint>
#include <ctime>

namespace engine {

// A clock's reading in nanoseconds. CLOCK_MONOTONIC is the vDSO's: no system
// call; a thread's CPU clock is a system call that never blocks.
std::int64_t clockNs(clockid_t clock) noexcept;

struct CallCost {
  std::int64_t cpuNs = 0;   // the thread's: a thread that waited for the core spent nothing meanwhile
  std::int64_t wallNs = 0;  // the clock's: what the call took of the time its sound lasts
};

class CallMeter {
public:
  virtual ~CallMeter() = default;
  // Render side, at the start of a call.
  virtual void begin() noexcept = 0;
  // Render side, at its end: the cost of a call of `frames` that started
  // `noteOns` notes and sent `messages` other messages.
  virtual CallCost end(int frames, std::int64_t noteOns, std::int64_t messages) noexcept = 0;
};

// The calling thread's CPU time and the monotonic clock.
class ThreadCpuMeter final : public CallMeter {
public:
  void begin() noexcept override;
  CallCost end(int frames, std::int64_t noteOns, std::int64_t messages) noexcept override;

private:
  CallCost started_;
};

}  // namespace engine
