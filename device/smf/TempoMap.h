#pragma once

#include "device/smf/HugePages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smf {

// Largest time a ChannelEvent can hold; later times are clamped to it.
inline constexpr std::uint64_t kMaxTimeUs = (std::uint64_t{1} << 40) - 1;

// Microseconds per quarter note until the first tempo event (120 BPM).
inline constexpr std::uint32_t kDefaultTempo = 500000;

// The header's time base: ticks per quarter note, or SMPTE frames per second
// and ticks per frame.
struct Division {
  std::uint16_t ticksPerQuarter = 480;  // metrical time (bit 15 clear)
  std::uint8_t framesPerSecond = 0;     // non-zero: SMPTE time; 29 is 30000/1001 (drop frame)
  std::uint8_t ticksPerFrame = 0;

  bool smpte() const { return framesPerSecond != 0; }
  // A division that counts zero ticks gives no time base; such a file is timed
  // at 480 ticks per quarter note, the most common choice.
  static Division fromHeader(std::uint16_t word);
};

// Maps absolute ticks to microseconds. Built once per song (per track in
// format 2): each tempo change starts a new segment anchored at the time the
// previous segment gives for its tick, so the cost of a lookup does not grow
// with the position in the song.
class TempoMap {
public:
  // A map whose tick 0 lies at startUs (at most kMaxTimeUs) and that plays
  // at `tempo` (us per quarter note) until the first change. SMPTE time
  // ignores tempo.
  TempoMap(Division division, std::uint64_t startUs = 0, std::uint32_t tempo = kDefaultTempo);

  // Adds a tempo change. Changes come in tick order: one at or before the
  // tick of the previous change replaces that one.
  void setTempo(std::uint64_t tick, std::uint32_t tempo);
  // Room for `changes` more changes, asked for at once: a long song has
  // tens of thousands.
  void reserve(std::size_t changes);

  // Time of `tick`, clamped to kMaxTimeUs. `segment` is a cursor the caller
  // keeps between calls with non-decreasing ticks (start it at 0), so that a
  // walk through a track costs one step per tempo change passed.
  std::uint64_t toUs(std::uint64_t tick, std::size_t& segment) const {
    if (segment >= segments_.size() || segments_[segment].tick > tick) segment = segmentOf(tick);
    while (segment + 1 < segments_.size() && segments_[segment + 1].tick <= tick) ++segment;
    return segments_[segment].timeAt(tick);
  }
  std::uint64_t toUs(std::uint64_t tick) const;

  // The tempo in force after the last change (us per quarter note).
  std::uint32_t lastTempo() const { return lastTempo_; }

private:
  std::size_t segmentOf(std::uint64_t tick) const;

  // From `tick` on: us = us + (t - tick) * numerator / denominator, rounded
  // down. The division is a multiplication by `reciprocal`, which is
  // floor((2^64 - 1) / denominator), and one correction step: that is exact
  // for products below 2^63, and larger products lie beyond the clamp because
  // denominators stay below 2^23.
  struct Segment {
    std::uint64_t tick;
    std::uint64_t us;
    std::uint64_t numerator;
    std::uint64_t denominator;
    std::uint64_t reciprocal;

    std::uint64_t timeAt(std::uint64_t t) const {
      __extension__ typedef unsigned __int128 Wide;
      std::uint64_t product = 0;
      if (__builtin_mul_overflow(t - tick, numerator, &product) || product >> 63) return kMaxTimeUs;
      std::uint64_t quotient = static_cast<std::uint64_t>((Wide{product} * reciprocal) >> 64);
      quotient += product - quotient * denominator >= denominator;
      return quotient > kMaxTimeUs - us ? kMaxTimeUs : us + quotient;
    }
  };
  static Segment segment(std::uint64_t tick, std::uint64_t us, std::uint64_t numerator, std::uint64_t denominator) {
    return {tick, us, numerator, denominator, ~std::uint64_t{0} / denominator};
  }

  std::vector<Segment, LargeArrayAllocator<Segment>> segments_;
  bool smpte_;
  std::uint32_t lastTempo_;
};

}  // namespace smf
