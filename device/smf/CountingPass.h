#pragma once

// The reader's first pass: counts each track's channel events, notes where
// the track stands every so many of them, and collects tempo changes, system
// exclusive messages and the channel messages that are not notes, with their
// times still in ticks.

#include "device/smf/BlockArray.h"
#include "device/smf/HugePages.h"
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

// What the pass found in one track that only opening needs: its times in
// ticks, and where its share of each collected array ends (it begins where
// the track before it ends, or at 0 for the first track of an array).
struct TrackScan {
  std::uint64_t firstTick = 0;  // of the first channel event
  std::uint64_t endTick = 0;    // of the last complete event
  std::size_t tempoEnd = 0, sysexEnd = 0, settingsEnd = 0;
};

// One track's share of an array the pass collected: items[begin, end).
template <class Items>
struct TrackShare {
  const Items* items;
  std::size_t begin, end;
};

// What the first pass collects, in track order.
struct Scan {
  std::vector<TrackScan> tracks;
  std::vector<TrackReader, LargeArrayAllocator<TrackReader>> checkpoints;
  BlockArray<TempoChange> tempos;
  std::vector<TickedSysex> sysex;
  std::vector<std::uint8_t> sysexData;
  // Tempo changes and settings grow in blocks: a large song holds millions
  // of settings and tens of thousands of tempo changes, and a vector would
  // copy them each time it grew. Two arrays of settings, one for each thread of the pass: the
  // tracks from `secondSettings` on keep theirs in the second, so that
  // joining the threads' work copies none of them.
  BlockArray<TickedSetting> settings[2];
  std::size_t secondSettings = SIZE_MAX;

  // Where track `t`'s share of the array that `end` names begins.
  std::size_t begin(std::size_t t, std::size_t TrackScan::*end) const {
    return t == 0 || (end == &TrackScan::settingsEnd && t == secondSettings) ? 0 : tracks[t - 1].*end;
  }
  TrackShare<BlockArray<TickedSetting>> settingsOf(std::size_t t) const {
    return {&settings[t >= secondSettings ? 1 : 0], begin(t, &TrackScan::settingsEnd), tracks[t].settingsEnd};
  }
  TrackShare<std::vector<TickedSysex>> sysexOf(std::size_t t) const {
    return {&sysex, begin(t, &TrackScan::sysexEnd), tracks[t].sysexEnd};
  }
};

// The first pass over every track; `bytes` is the size of the file, which
// decides whether two threads share the work.
Scan countTracks(std::vector<Track>& tracks, std::size_t bytes);

}  // namespace smf
