#pragma once

#include "device/smf/HugePages.h"
#include "device/smf/SongTiming.h"
#include "device/smf/SourceFile.h"
#include "device/smf/Track.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace smf {

// A channel message at its absolute time. Eight bytes, so that a song of
// millions of notes stays small in memory.
struct ChannelEvent {
  std::uint64_t timeUs : 40;  // microseconds from the song's start (about 12 days at most)
  std::uint64_t status : 8;   // 0x80..0xEF
  std::uint64_t data1 : 8;
  std::uint64_t data2 : 8;    // 0 for messages with one data byte
};
static_assert(sizeof(ChannelEvent) == 8);

// A system exclusive message at its absolute time. Its bytes lie in
// Song::sysexData: for an F0 message they begin with 0xF0; an F7 escape
// keeps its raw bytes.
struct SysexEvent {
  std::uint64_t timeUs;
  std::uint32_t offset;
  std::uint32_t length;
  bool escape;  // true for an F7 event (sent as it stands)
};

// A Standard MIDI File ready to play: read once at open, in one pass that
// leaves the notes in the file's bytes. EventStream walks all channel events
// in play order from there.
struct Song {
  // Keeps the file's bytes, which the tracks are read from while the song plays.
  std::shared_ptr<const std::uint8_t> bytes;
  // The file they are mapped from, which may change under them; null when
  // the bytes are the song's own.
  std::shared_ptr<const SourceFile> source;
  std::vector<Track> trackChunks;
  std::vector<TrackReader, LargeArrayAllocator<TrackReader>> checkpoints;  // of all tracks, track by track
  SongTiming timing;
  // The channel messages other than notes, in play order: what a chase
  // restores.
  std::vector<ChannelEvent, LargeArrayAllocator<ChannelEvent>> settings;
  // Time-sorted; played before channel events of the same time.
  std::vector<SysexEvent, LargeArrayAllocator<SysexEvent>> sysex;
  std::vector<std::uint8_t> sysexData;
  std::uint64_t channelEvents = 0;
  std::int32_t tracks = 0;    // number of track chunks read
  std::uint64_t lengthUs = 0; // time of the last event of the longest track
  std::int32_t lengthMs() const { return static_cast<std::int32_t>(lengthUs / 1000); }
};

}  // namespace smf
