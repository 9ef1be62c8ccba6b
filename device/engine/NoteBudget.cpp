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
  shortLead_ = leadFrames != kLeadUnknown && leadFrames < kShortLeadFrames;
  const double shareNs = kShare * 1e9 * frames / kSampleRate;
  // The reserve is at most half the output's lead: a call that spends it
  // all leaves the output half of what it held.
  double reserveNs = kReserveNs;
  if (leadFrames != kLeadUnknown) reserveNs = std::min(reserveNs, 0.5e9 * static_cast<double>(leadFrames) / kSampleRate);
  creditNs_ = std::min(creditNs_ + shareNs, std::max({chordNs(frames), shareNs, reserveNs}));
  const double forNoteOns = creditNs_ - frames * nsPerFrame_;
  if (forNoteOns <= 0) return 0;
  // However much credit is left, one call starts no more than a chord of the
  // polyphony or its share of the time its own sound lasts, twice that where
  // the output's lead covers it, so that a dense song spreads its note-ons
  // over calls rather than stall one with the whole reserve.
  const double mostNs = std::max(polyphony_ * nsPerNoteOn_, (leadFrames == kLeadUnknown ? 1 : 2) * shareNs);
  return std::min(static_cast<std::int64_t>(std::min(forNoteOns, mostNs) / nsPerNoteOn_), instants * polyphony_);
}

void NoteBudget::spent(int frames, std::int64_t noteOns, CallCost cost) noexcept {
  const double cpu = static_cast<double>(cost.cpuNs);
  // With a short lead what the call took of the clock is what counts, but
  // the costs learnt stay those of the work itself. A debt is paid off, but
  // no more than a chord's worth of it, so that a machine that stalled for
  // long once does not shed for long after; with a short lead, up to the
  // reserve, for the lead has no room for what is forgiven.
  const double charged = shortLead_ ? std::max(cpu, static_cast<double>(cost.wallNs)) : cpu;
  creditNs_ = std::max(creditNs_ - charged, shortLead_ ? -kReserveNs : -chordNs(0));
  if (frames <= 0) return;
  if (noteOns == 0) {
    nsPerFrame_ += kLearning * (cpu / frames - nsPerFrame_);
  } else {
    const double perNoteOn = std::max((cpu - frames * nsPerFrame_) / static_cast<double>(noteOns), kLeastNsPerNoteOn);
    nsPerNoteOn_ += kLearning * (perNoteOn - nsPerNoteOn_);
  }
}

}  // namespace engine
