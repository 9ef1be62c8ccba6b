/*
 * Turns the tempo changes from the counting pass into tempo maps, then writes each track's
 * first-event and end times through them. Format 2 chains the tracks, since each map needs the end
 * of the track before. Otherwise one shared map takes every change before any track is timed.
 */
#include "device/smf/SongTiming.h"

#include "device/smf/CountingPass.h"

#include <algorithm>

namespace smf {

SongTiming::SongTiming(std::uint16_t format, Division division, std::vector<Track>& tracks, const Scan& scan)
    : perTrack_(format == 2) {
  const auto time = [&](std::size_t t, const TempoMap& map) {
    tracks[t].firstUs = map.toUs(scan.tracks[t].firstTick);
    tracks[t].endUs = map.toUs(scan.tracks[t].endTick);
  };
  if (perTrack_) {
    maps_.reserve(tracks.size());
    std::uint64_t startUs = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      TempoMap& map = maps_.emplace_back(division, startUs, tempo);
      map.reserve(scan.tracks[t].tempoEnd - scan.begin(t, &TrackScan::tempoEnd));
      for (std::size_t i = scan.begin(t, &TrackScan::tempoEnd); i < scan.tracks[t].tempoEnd; ++i) {
        map.setTempo(scan.tempos[i].tick, scan.tempos[i].tempo);
      }
      time(t, map);
      // toUs clamps endUs to kMaxTimeUs, so the next map's start stays within the limit its
      // constructor requires.
      startUs = tracks[t].endUs;
      tempo = map.lastTempo();
    }
    return;
  }
  // The changes of all tracks by tick, at equal ticks track by track. Most
  // songs keep them in one track, in order already, and need no copy.
  TempoMap& map = maps_.emplace_back(division);
  map.reserve(scan.tempos.size());
  const auto setAll = [&map](const auto& tempos) {
    for (std::size_t i = 0; i < tempos.size(); ++i) map.setTempo(tempos[i].tick, tempos[i].tempo);
  };
  const BlockArray<TempoChange>& found = scan.tempos;
  // Starting at 1 makes an empty or single-entry list count as ordered.
  std::size_t inOrder = 1;
  while (inOrder < found.size() && found[inOrder - 1].tick <= found[inOrder].tick) ++inOrder;
  if (inOrder >= found.size()) {
    setAll(found);
  } else {
    std::vector<TempoChange> sorted;
    sorted.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) sorted.push_back(found[i]);
    // Stability matters: setTempo lets the later of two changes at one tick win, so the
    // higher-numbered track's tempo holds there.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    setAll(sorted);
  }
  for (std::size_t t = 0; t < tracks.size(); ++t) time(t, map);
}

}  // namespace smf
