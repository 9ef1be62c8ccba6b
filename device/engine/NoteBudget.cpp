#include "device/engine/NoteBudget.h"

#include <algorithm>

namespace engine {
namespace {

// How fast the costs follow what is measured: each call counts a sixteenth.
constexpr double kLearning = 1.0 / 16;
// A note-on costs at least this, however the measure of a call falls.
constexpr double kLeastNsPerNoteOn = 200;

}  // namespace

std::int64_t NoteBudget::grant(int frames, std::int64_t instants, std::int64_t leadFrames) noexcept {
  const double shareNs = kShare * 1e9 * frames / kSampleRate;
  creditNs_ = std::min(creditNs_ + shareNs, capacityNs(frames));
  const double forNoteOns = creditNs_ - frames * nsPerFrame_;
  if (forNoteOns <= 0) return 0;
  // However much credit is left, one call starts no more than a chord of the
  // polyphony or its share of the time its own sound lasts, so that a dense
  // song spreads its debts over calls rather than stalling one.
  const double mostNs = std::max(polyphony_ * nsPerNoteOn_, shareNs);
  const double noteOns = std::min(forNoteOns, mostNs) / nsPerNoteOn_ * leadFactor(leadFrames);
  return std::min(static_cast<std::int64_t>(noteOns), instants * polyphony_);
}

double NoteBudget::leadFactor(std::int64_t leadFrames) noexcept {
  if (leadFrames == kLeadUnknown || leadFrames >= kLeadEasyFrames) return 1.0;
  // In proportion to what is left above the least: the render then settles
  // where it keeps up, whatever else takes the machine.
  return std::max(0.0, static_cast<double>(leadFrames - kLeadLeastFrames) /
                           static_cast<double>(kLeadEasyFrames - kLeadLeastFrames));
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
