#pragma once

// One track chunk of a song, as playing it needs it: where its bytes lie,
// where the reader stood every so many of its channel events, and when it
// starts and ends. Small, since a file can hold a million tracks.

#include "device/smf/TrackReader.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace smf {

// Where the reader stood after every kCheckpointStride channel events of a
// track, so that a later walk can start in the middle of it.
inline constexpr std::uint64_t kCheckpointStride = 4096;

struct Track {
  std::span<const std::uint8_t> data;
  std::uint64_t channelEvents = 0;
  std::uint64_t firstUs = 0;  // of the first channel event
  std::uint64_t endUs = 0;    // of the last complete event
  // Its checkpoints in Song::checkpoints: where the reader stood after every
  // kCheckpointStride of its channel events.
  std::uint32_t checkpointsBegin = 0, checkpointsEnd = 0;
};

}  // namespace smf
