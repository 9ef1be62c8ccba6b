#pragma once

// The tempo maps of a song, built once from the tempo changes the counting
// pass found: one map for formats 0 and 1, one per track in format 2.

#include "device/smf/TempoMap.h"
#include "device/smf/Track.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smf {

struct Scan;  // what the counting pass found (CountingPass.h)

class SongTiming {
public:
  // No tracks, no maps.
  SongTiming() = default;
  // Builds the maps and times the first channel event and the end of every
  // track (Track::firstUs, Track::endUs). In
  // format 2 each track starts where the one before ends and keeps the tempo
  // that one ended with; otherwise the tempo changes of all tracks time the
  // whole song.
  SongTiming(std::uint16_t format, Division division, std::vector<Track>& tracks, const Scan& scan);

  const TempoMap& of(std::size_t track) const { return maps_[perTrack_ ? track : 0]; }
  // All maps: one for the whole song, or one per track.
  std::span<const TempoMap> maps() const { return maps_; }
  bool perTrack() const { return perTrack_; }

private:
  bool perTrack_ = false;
  std::vector<TempoMap> maps_;
};

}  // namespace smf
