#pragma once

// The reader's second pass over one track: its channel events, timed by the
// track's tempo map, a batch at a time into a small buffer of its own.

#include "device/smf/Song.h"
#include "device/smf/TempoMap.h"
#include "device/smf/TrackReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace smf {

// Decodes the next `limit` channel events of a track from where `reader`
// stands.
class Cursor {
public:
  Cursor(const TrackReader& reader, std::uint64_t limit, const TempoMap& map, std::span<ChannelEvent> buffer)
      : reader_(reader), left_(limit), map_(&map), buffer_(buffer) {}

  // False when the track has no more channel events.
  bool refill() {
    struct Sink {
      const TempoMap& map;
      std::size_t& segment;
      ChannelEvent* out;
      void channel(std::uint64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        ChannelEvent& e = *out++;
        e = ChannelEvent{};
        e.timeUs = map.toUs(tick, segment) & kMaxTimeUs;
        e.status = status;
        e.data1 = data1;
        e.data2 = data2;
      }
      void tempo(std::uint64_t, std::uint32_t) {}
      void sysex(std::uint64_t, std::uint8_t, std::span<const std::uint8_t>) {}
    } sink{*map_, segment_, buffer_.data()};
    position_ = 0;
    size_ = reader_.read(sink, static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left_)));
    left_ -= size_;
    return size_ != 0;
  }

  const ChannelEvent& front() const { return buffer_[position_]; }
  // False when the track has no more channel events.
  bool pop() { return ++position_ < size_ || refill(); }

private:
  TrackReader reader_;
  std::uint64_t left_;
  const TempoMap* map_;
  std::size_t segment_ = 0;
  std::span<ChannelEvent> buffer_;
  std::size_t position_ = 0;
  std::size_t size_ = 0;
};

}  // namespace smf
