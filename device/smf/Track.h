#pragma once

// One track chunk of a song as the counting pass leaves it: where its bytes
// lie, where the reader stood every so many channel events, and where its
// tempo changes, system exclusive and settings lie in what the pass collected.

#include "device/smf/TrackReader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smf {

// Where the reader stood after every kCheckpointStride channel events of a
// track, so that a later walk can start in the middle of it.
inline constexpr std::uint64_t kCheckpointStride = 4096;

struct Track {
  std::span<const std::uint8_t> data;
  std::vector<TrackReader> checkpoints = {};
  std::uint64_t channelEvents = 0;
  std::uint64_t firstTick = 0;  // of the first channel event
  std::uint64_t endTick = 0;    // of the last complete event
  std::size_t tempoBegin = 0, tempoEnd = 0;        // in Scan::tempos
  std::size_t sysexBegin = 0, sysexEnd = 0;        // in Scan::sysex
  std::size_t settingsBegin = 0, settingsEnd = 0;  // in Scan::settings
  // Once the tempo maps exist.
  std::uint64_t firstUs = 0;
  std::uint64_t endUs = 0;
};

}  // namespace smf
