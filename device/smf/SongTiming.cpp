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
      startUs = tracks[t].endUs;
      tempo = map.lastTempo();
    }
    return;
  }
  // The changes of all tracks by tick, at equal ticks track by track. Most
  // songs keep them in one track, in order already, and need no copy.
  const auto byTick = [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; };
  std::span<const TempoChange> tempos = scan.tempos;
  std::vector<TempoChange> sorted;
  if (!std::is_sorted(tempos.begin(), tempos.end(), byTick)) {
    sorted.assign(tempos.begin(), tempos.end());
    std::stable_sort(sorted.begin(), sorted.end(), byTick);
    tempos = sorted;
  }
  TempoMap& map = maps_.emplace_back(division);
  map.reserve(tempos.size());
  for (const TempoChange& change : tempos) map.setTempo(change.tick, change.tempo);
  for (std::size_t t = 0; t < tracks.size(); ++t) time(t, map);
}

}  // namespace smf
