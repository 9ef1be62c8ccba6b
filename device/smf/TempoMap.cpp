/*
 * Builds a list of segments, each holding its starting tick and time and the ratio that applies
 * from there. setTempo appends them in tick order, and toUs extrapolates from the last one
 * starting at or before the tick. SMPTE time keeps the constructor's single segment throughout.
 */
#include "device/smf/TempoMap.h"

#include <algorithm>

namespace smf {

Division Division::fromHeader(std::uint16_t word) {
  Division d;
  if (word & 0x8000) {
    // The high byte is the negated frame rate, in two's complement.
    const auto frames = static_cast<std::uint8_t>(256 - (word >> 8));
    // 0xE728 gives 256 - 231 = 25 frames of 40 ticks, so a tick lasts 1000 us.
    const auto ticks = static_cast<std::uint8_t>(word & 0xFF);
    if (ticks != 0) {
      d.framesPerSecond = frames;
      d.ticksPerFrame = ticks;
    }
  } else if (word != 0) {
    d.ticksPerQuarter = word;
  }
  return d;
}

TempoMap::TempoMap(Division division, std::uint64_t startUs, std::uint32_t tempo)
    : smpte_(division.smpte()), lastTempo_(tempo) {
  if (smpte_) {
    // 29 stands for 29.97 drop-frame: 30000/1001 frames per second.
    const bool dropFrame = division.framesPerSecond == 29;
    const std::uint64_t frames = dropFrame ? 30000 : division.framesPerSecond;
    const std::uint64_t scale = dropFrame ? 1001 : 1;
    segments_.push_back(segment(0, startUs, 1000000 * scale, frames * division.ticksPerFrame));
  } else {
    segments_.push_back(segment(0, startUs, tempo, division.ticksPerQuarter));
  }
}

void TempoMap::setTempo(std::uint64_t tick, std::uint32_t tempo) {
  lastTempo_ = tempo;
  if (smpte_) return;
  Segment& last = segments_.back();
  // The segment's start time comes from earlier tempos, so only its numerator changes. Ticks stay
  // strictly increasing.
  if (tick <= last.tick) {
    last.numerator = tempo;
    return;
  }
  // At 480 ticks per quarter and 500000 us, a change at tick 960 is anchored at 1000000 us.
  const std::uint64_t us = last.timeAt(tick);
  segments_.push_back(segment(tick, us, tempo, last.denominator));
}

void TempoMap::reserve(std::size_t changes) {
  if (smpte_) return;
  segments_.reserve(segments_.size() + changes);
}

std::size_t TempoMap::segmentOf(std::uint64_t tick) const {
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                      [](std::uint64_t t, const Segment& s) { return t < s.tick; });
  // The first segment starts at tick 0, so upper_bound never returns begin() and the subtraction
  // cannot wrap.
  return static_cast<std::size_t>(after - segments_.begin()) - 1;
}

std::uint64_t TempoMap::toUs(std::uint64_t tick) const {
  std::size_t segment = segmentOf(tick);
  return toUs(tick, segment);
}

}  // namespace smf
