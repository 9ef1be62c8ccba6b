#pragma once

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

  // From `tick` on: us = us + (t - tick) * numerator / denominator.
  struct Segment {
    std::uint64_t tick;
    std::uint64_t us;
    std::uint64_t numerator;
    std::uint64_t denominator;

    std::uint64_t timeAt(std::uint64_t t) const {
      // Denominators stay below 2^23, so a product past 64 bits lies far
      // beyond the clamp.
      std::uint64_t product = 0;
      if (__builtin_mul_overflow(t - tick, numerator, &product)) return kMaxTimeUs;
      const std::uint64_t span = product / denominator;
      return span > kMaxTimeUs - us ? kMaxTimeUs : us + span;
    }
  };
  std::vector<Segment> segments_;
  bool smpte_;
  std::uint32_t lastTempo_;
};

}  // namespace smf
