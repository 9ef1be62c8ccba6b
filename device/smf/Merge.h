#pragma once

// The reader's merge: the channel events of all tracks into one time-sorted
// array, through a tournament tree over per-track cursors; a large song is
// merged in two halves split by time, on two threads.

#include "device/smf/CountingPass.h"
#include "device/smf/Song.h"
#include "device/smf/SongTiming.h"

#include <cstdint>
#include <vector>

namespace smf {

// Fills `events` with the `channelEvents` channel events of `tracks`, the
// count the counting pass found. At equal times, note-ons come after every
// other event; everything else keeps file order, track by track.
void mergeTracks(const std::vector<Track>& tracks, const SongTiming& timing, std::uint64_t channelEvents,
                 std::vector<ChannelEvent>& events);

}  // namespace smf
