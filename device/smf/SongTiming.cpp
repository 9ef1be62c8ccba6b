#include "device/smf/SongTiming.h"

#include <algorithm>

namespace smf {

SongTiming::SongTiming(std::uint16_t format, Division division, std::vector<Track>& tracks,
                       std::vector<TempoChange> tempos)
    : perTrack_(format == 2) {
  if (perTrack_) {
    maps_.reserve(tracks.size());
    std::uint64_t startUs = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (Track& track : tracks) {
      TempoMap& map = maps_.emplace_back(division, startUs, tempo);
      for (std::size_t i = track.tempoBegin; i < track.tempoEnd; ++i) map.setTempo(tempos[i].tick, tempos[i].tempo);
      track.firstUs = map.toUs(track.firstTick);
      track.endUs = map.toUs(track.endTick);
      startUs = track.endUs;
      tempo = map.lastTempo();
    }
    return;
  }
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
  TempoMap& map = maps_.emplace_back(division);
  for (const TempoChange& change : tempos) map.setTempo(change.tick, change.tempo);
  for (Track& track : tracks) {
    track.firstUs = map.toUs(track.firstTick);
    track.endUs = map.toUs(track.endTick);
  }
}

}  // namespace smf
