#pragma once

// A song's channel events in play order, decoded from its tracks as they are
// needed, so that no array of all of them is ever built.

#include "device/smf/Song.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smf {

// Walks the channel events of a song in play order: by time; at equal times
// note-ons (velocity above 0) after every other event of that instant, and
// otherwise file order, track by track. (Past 2^23 tracks, equal times among
// the later ones come in no defined order.)
//
// Each track is read by two lanes, one for its note-ons and one for the rest,
// and a heap merges the lanes on one key: time, then the lane's kind, then
// the track. A track gets its lanes only while the play position lies within
// it, so that a song of a million short tracks holds few at a time.
//
// Everything is allocated at construction; seek(), next() and pop() never
// allocate. The stream reads the song's storage (its bytes, tracks and tempo
// maps), which stays where it is when the Song object is moved.
class EventStream {
public:
  EventStream() = default;
  explicit EventStream(const Song& song);

  // To the first event at or after `timeUs`. Its cost grows with the tracks
  // that play at that time and with the number of tracks, not the events.
  void seek(std::uint64_t timeUs);
  // The next event, or nullptr after the last.
  const ChannelEvent* next();
  // Moves past the event next() gave.
  void pop();

private:
  struct Lane {
    TrackReader reader{{}};
    const TempoMap* map = nullptr;
    std::size_t segment = 0;
    ChannelEvent front{};
    std::uint32_t track = 0;
    bool noteOns = false;
  };
  struct Entry {
    std::uint64_t key;
    std::uint32_t lane;
  };
  // A track with channel events: the time of its first and of its last event.
  struct Span {
    std::uint64_t firstUs;
    std::uint64_t endUs;
    std::uint32_t track;
  };

  void clear();
  // Gives the track its two lanes, at its first event at or after `fromUs`.
  void enter(std::uint32_t track, std::uint64_t fromUs);
  // Moves a lane to its next event at or after `fromUs`; false at its end.
  bool advance(Lane& lane, std::uint64_t fromUs);
  void push(std::uint32_t lane);
  const TempoMap& mapOf(std::uint32_t track) const { return maps_[perTrackMaps_ ? track : 0]; }

  std::span<const Track> tracks_;
  std::span<const TrackReader> checkpoints_;
  std::span<const TempoMap> maps_;
  bool perTrackMaps_ = false;
  std::vector<Span> spans_;  // by first time, then track
  std::size_t nextSpan_ = 0; // the first track not entered yet
  std::vector<Lane> lanes_;
  std::vector<std::uint32_t> freeLanes_;
  std::vector<Entry> heap_;  // a min-heap on the key
};

}  // namespace smf
