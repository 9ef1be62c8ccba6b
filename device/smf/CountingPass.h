#pragma once

// The reader's first pass: counts each track's channel events, notes where
// the track stands every so many of them, and collects tempo changes and
// system exclusive messages, with their times still in ticks.

#include "device/smf/TrackReader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smf {

using Bytes = std::span<const std::uint8_t>;

// Where the reader stood after every kCheckpointStride channel events of a
// track, so that a later pass can start in the middle of it.
inline constexpr std::uint64_t kCheckpointStride = 4096;

struct Track {
  Bytes data;
  std::vector<TrackReader> checkpoints = {};
  std::uint64_t channelEvents = 0;
  std::uint64_t endTick = 0;
  std::size_t tempoBegin = 0, tempoEnd = 0;  // in Scan::tempos
  std::size_t sysexBegin = 0, sysexEnd = 0;  // in Scan::sysex
  std::uint64_t endUs = 0;                   // once the tempo maps exist
};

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

// What the first pass collects, in track order.
struct Scan {
  std::vector<TempoChange> tempos;
  std::vector<TickedSysex> sysex;
  std::vector<std::uint8_t> sysexData;
};

// The first pass over every track; `bytes` is the size of the file, which
// decides whether two threads share the work.
Scan countTracks(std::vector<Track>& tracks, std::size_t bytes);

}  // namespace smf
