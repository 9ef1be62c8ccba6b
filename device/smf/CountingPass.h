#pragma once

// The reader's first pass: counts each track's channel events, notes where
// the track stands every so many of them, and collects tempo changes, system
// exclusive messages and the channel messages that are not notes, with their
// times still in ticks.

#include "device/smf/Track.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smf {

using Bytes = std::span<const std::uint8_t>;

struct TempoChange {
  std::uint64_t tick;
  std::uint32_t tempo;
};

// A system exclusive message at the tick of its track; its bytes lie in
// Scan::sysexData, as in Song.
struct TickedSysex {
  std::uint64_t tick;
  std::uint32_t offset;
  std::uint32_t length;
  bool escape;
};

// A channel message other than a note, at the tick of its track: what a
// chase restores.
struct TickedSetting {
  std::uint64_t tick;
  std::uint8_t status;
  std::uint8_t data1;
  std::uint8_t data2;
};

// What the first pass collects, in track order.
struct Scan {
  std::vector<TempoChange> tempos;
  std::vector<TickedSysex> sysex;
  std::vector<std::uint8_t> sysexData;
  std::vector<TickedSetting> settings;
};

// The first pass over every track; `bytes` is the size of the file, which
// decides whether two threads share the work.
Scan countTracks(std::vector<Track>& tracks, std::size_t bytes);

}  // namespace smf
