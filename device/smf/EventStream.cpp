#include "device/smf/EventStream.h"

#include <algorithm>
#include <limits>

namespace smf {

namespace {

bool isNoteOn(std::uint8_t status, std::uint8_t velocity) { return (status & 0xF0) == 0x90 && velocity != 0; }

constexpr std::uint64_t kLastTrackKey = (std::uint64_t{1} << 23) - 1;

// Time (40 bits), then note-ons after the rest, then the track.
std::uint64_t keyOf(const ChannelEvent& e, bool noteOns, std::uint32_t track) {
  return (std::uint64_t{e.timeUs} << 1 | (noteOns ? 1 : 0)) << 23 | std::min<std::uint64_t>(track, kLastTrackKey);
}

std::uint64_t timeOfKey(std::uint64_t key) { return key >> 24; }

// The heap's order: the smallest key on top.
constexpr auto later = [](const auto& a, const auto& b) { return a.key > b.key; };

}  // namespace

EventStream::EventStream(const Song& song)
    : tracks_(song.trackChunks), checkpoints_(song.checkpoints), maps_(song.timing.maps()), perTrackMaps_(song.timing.perTrack()) {
  spans_.reserve(tracks_.size());
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    if (tracks_[t].channelEvents == 0) continue;
    spans_.push_back({tracks_[t].firstUs, tracks_[t].endUs, static_cast<std::uint32_t>(t)});
  }
  // Most songs start all their tracks at once, and are in order already.
  const auto byStart = [](const Span& a, const Span& b) {
    return a.firstUs != b.firstUs ? a.firstUs < b.firstUs : a.track < b.track;
  };
  if (!std::is_sorted(spans_.begin(), spans_.end(), byStart)) std::sort(spans_.begin(), spans_.end(), byStart);
  // The most tracks that play at one time: only they ever hold lanes.
  std::vector<std::uint64_t> ends;
  ends.reserve(spans_.size());
  for (const Span& s : spans_) ends.push_back(s.endUs);
  std::sort(ends.begin(), ends.end());
  std::size_t most = 0;
  for (std::size_t i = 0, ended = 0; i < spans_.size(); ++i) {
    while (ends[ended] < spans_[i].firstUs) ++ended;
    most = std::max(most, i + 1 - ended);
  }
  lanes_.resize(2 * most);
  freeLanes_.reserve(lanes_.size());
  heap_.reserve(lanes_.size());
  seek(0);
}

void EventStream::clear() {
  heap_.clear();
  freeLanes_.clear();
  for (std::size_t i = lanes_.size(); i > 0; --i) freeLanes_.push_back(static_cast<std::uint32_t>(i - 1));
}

void EventStream::seek(std::uint64_t timeUs) {
  clear();
  // Tracks that began before the time and may still hold events from it on.
  nextSpan_ = 0;
  for (; nextSpan_ < spans_.size() && spans_[nextSpan_].firstUs < timeUs; ++nextSpan_) {
    if (spans_[nextSpan_].endUs >= timeUs) enter(spans_[nextSpan_].track, timeUs);
  }
}

const ChannelEvent* EventStream::next() {
  // A track joins when the stream reaches its first event, so that its events
  // meet those of the other tracks at that time in the heap.
  while (nextSpan_ < spans_.size() && (heap_.empty() || timeOfKey(heap_.front().key) >= spans_[nextSpan_].firstUs)) {
    enter(spans_[nextSpan_++].track, 0);
  }
  return heap_.empty() ? nullptr : &lanes_[heap_.front().lane].front;
}

void EventStream::pop() {
  if (heap_.empty()) return;
  std::pop_heap(heap_.begin(), heap_.end(), later);
  const std::uint32_t lane = heap_.back().lane;
  heap_.pop_back();
  if (advance(lanes_[lane], 0))
    push(lane);
  else
    freeLanes_.push_back(lane);
}

void EventStream::enter(std::uint32_t track, std::uint64_t fromUs) {
  const Track& t = tracks_[track];
  const TempoMap& map = mapOf(track);
  // Every event up to a checkpoint is no later than the checkpoint's own.
  const auto checkpoints = checkpoints_.subspan(t.checkpointsBegin, t.checkpointsEnd - t.checkpointsBegin);
  const auto after = std::partition_point(checkpoints.begin(), checkpoints.end(),
                                          [&](const TrackReader& r) { return map.toUs(r.tick()) < fromUs; });
  TrackReader start = after == checkpoints.begin() ? TrackReader(t.data) : *(after - 1);
  // One walk for both lanes, to just before the track's first event at the time.
  std::size_t segment = 0;
  if (fromUs > 0) {
    struct Sink {
      std::uint64_t tick = 0;
      void channel(std::uint64_t t, std::uint8_t, std::uint8_t, std::uint8_t) { tick = t; }
      void tempo(std::uint64_t, std::uint32_t) {}
      void sysex(std::uint64_t, std::uint8_t, std::span<const std::uint8_t>) {}
    } sink;
    for (TrackReader next = start; next.read(sink, 1) == 1 && map.toUs(sink.tick, segment) < fromUs;) start = next;
  }
  for (const bool noteOns : {false, true}) {
    // There are always enough lanes: only tracks that play at the time hold them.
    if (freeLanes_.empty()) return;
    const std::uint32_t lane = freeLanes_.back();
    freeLanes_.pop_back();
    lanes_[lane] = {start, &map, segment, {}, track, noteOns};
    if (advance(lanes_[lane], fromUs))
      push(lane);
    else
      freeLanes_.push_back(lane);
  }
}

bool EventStream::advance(Lane& lane, std::uint64_t fromUs) {
  struct Sink {
    std::uint64_t tick = 0;
    std::uint8_t status = 0, data1 = 0, data2 = 0;
    void channel(std::uint64_t t, std::uint8_t s, std::uint8_t d1, std::uint8_t d2) {
      tick = t;
      status = s;
      data1 = d1;
      data2 = d2;
    }
    void tempo(std::uint64_t, std::uint32_t) {}
    void sysex(std::uint64_t, std::uint8_t, std::span<const std::uint8_t>) {}
  } sink;
  while (lane.reader.read(sink, 1) == 1) {
    if (isNoteOn(sink.status, sink.data2) != lane.noteOns) continue;
    const std::uint64_t timeUs = lane.map->toUs(sink.tick, lane.segment);
    if (timeUs < fromUs) continue;
    lane.front = ChannelEvent{};
    lane.front.timeUs = timeUs & kMaxTimeUs;
    lane.front.status = sink.status;
    lane.front.data1 = sink.data1;
    lane.front.data2 = sink.data2;
    return true;
  }
  return false;
}

void EventStream::push(std::uint32_t lane) {
  const Lane& l = lanes_[lane];
  heap_.push_back({keyOf(l.front, l.noteOns, l.track), lane});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

}  // namespace smf
