#include "device/engine/NoteBudget.h"

#include "device/engine/Clock.h"

#include <algorithm>

namespace engine {
namespace {

// How fast the costs follow what is measured: each call counts a sixteenth.
constexpr double kLearning = 1.0 / 16;
// A note-on costs at least this, however the measure of a call falls.
constexpr double kLeastNsPerNoteOn = 200;

}  // namespace

std::int64_t NoteBudget::grant(int frames) noexcept {
  creditNs_ = std::min(creditNs_ + kShare * 1e9 * frames / kSampleRate, capacityNs(frames));
  const double forNoteOns = creditNs_ - frames * nsPerFrame_;
  return forNoteOns > 0 ? std::min(static_cast<std::int64_t>(forNoteOns / nsPerNoteOn_), std::int64_t{polyphony_}) : 0;
}

void NoteBudget::spent(int frames, std::int64_t noteOns, std::int64_t cpuNs) noexcept {
  const double cpu = static_cast<double>(cpuNs);
  // A debt is paid off, but no more than a chord's worth of it: a machine
  // that stalled for long once does not shed for long after.
  creditNs_ = std::max(creditNs_ - cpu, -chordNs(0));
  if (frames <= 0) return;
  if (noteOns == 0) {
    nsPerFrame_ += kLearning * (cpu / frames - nsPerFrame_);
  } else {
    const double perNoteOn = std::max((cpu - frames * nsPerFrame_) / static_cast<double>(noteOns), kLeastNsPerNoteOn);
    nsPerNoteOn_ += kLearning * (perNoteOn - nsPerNoteOn_);
  }
}

}  // namespace engine
