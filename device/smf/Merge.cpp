#include "device/smf/Merge.h"

#include "device/smf/HugePages.h"
#include "device/smf/SideBySide.h"
#include "device/smf/TrackCursor.h"

#include <algorithm>
#include <limits>

namespace smf {

namespace {

bool isNoteOn(const ChannelEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 != 0; }

// Moves the note-ons of [first, last) behind the other events, keeping the
// order within each group. Without allocating: a run of equal times can be
// as long as a track. Short runs (a chord and the notes it ends) move each
// event at most a few places; long ones are split and rotated.
void noteOnsLast(ChannelEvent* first, ChannelEvent* last) {
  constexpr std::ptrdiff_t kShort = 32;
  if (last - first <= kShort) {
    ChannelEvent* noteOns = first;  // start of the note-ons gathered so far
    for (ChannelEvent* e = first; e != last; ++e) {
      if (isNoteOn(*e)) continue;
      const ChannelEvent moving = *e;
      for (ChannelEvent* p = e; p != noteOns; --p) *p = *(p - 1);
      *noteOns++ = moving;
    }
    return;
  }
  ChannelEvent* middle = first + (last - first) / 2;
  noteOnsLast(first, middle);
  noteOnsLast(middle, last);
  ChannelEvent* left = std::find_if(first, middle, isNoteOn);
  ChannelEvent* right = std::find_if(middle, last, isNoteOn);
  std::rotate(left, middle, right);
}

// Merges the tracks' channel events into `events`, sized exactly beforehand,
// through a tournament tree on one 64-bit key per track: the time, then the
// track's index, so that equal times keep file order track by track. (Past
// 2^24 tracks with channel events, equal times among the later ones come in
// no defined order.) Note-ons then go behind the other events of their
// instant, so that a note ends before the same note starts again and starts
// with its instant's programs and controllers.
// Returns how many events it wrote.
std::size_t mergeCursors(std::vector<Cursor>& cursors, std::span<ChannelEvent> events) {
  constexpr std::uint64_t kDone = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kLastIndex = (1u << 24) - 1;
  struct Entry {
    std::uint64_t key;
    std::uint32_t cursor;
  };
  const auto entryOf = [&](std::uint32_t i, bool more) {
    return Entry{more ? std::uint64_t{cursors[i].front().timeUs} << 24 | std::min<std::uint64_t>(i, kLastIndex) : kDone,
                 i};
  };
  std::size_t leaves = 1;
  while (leaves < cursors.size()) leaves *= 2;
  // tree[node] holds the entry that lost the match at that node; the winner
  // is held apart.
  std::vector<Entry> tree(leaves);
  Entry winner{kDone, 0};
  {
    std::vector<Entry> winners(2 * leaves, Entry{kDone, 0});
    for (std::uint32_t i = 0; i < cursors.size(); ++i) winners[leaves + i] = entryOf(i, cursors[i].refill());
    for (std::size_t node = leaves - 1; node >= 1; --node) {
      const Entry& a = winners[2 * node];
      const Entry& b = winners[2 * node + 1];
      const bool aWins = a.key <= b.key;
      winners[node] = aWins ? a : b;
      tree[node] = aWins ? b : a;
    }
    winner = winners[1];
  }

  // `events` has its final size; `out` walks it.
  ChannelEvent* const begin = events.data();
  ChannelEvent* const end = begin + events.size();
  ChannelEvent* out = begin;
  ChannelEvent* runStart = out;
  std::uint64_t runTime = kDone;
  bool runHasNoteOn = false;
  bool runNeedsOrder = false;
  std::uint64_t beaten = 0;  // the smallest key the winner beat on its path
  while (winner.key != kDone && out != end) {
    Cursor& c = cursors[winner.cursor];
    const ChannelEvent e = c.front();
    if (e.timeUs != runTime) {
      if (runNeedsOrder) noteOnsLast(runStart, out);
      runStart = out;
      runTime = e.timeUs;
      runHasNoteOn = runNeedsOrder = false;
    }
    const bool noteOn = isNoteOn(e);
    runNeedsOrder |= runHasNoteOn && !noteOn;
    runHasNoteOn |= noteOn;
    *out++ = e;

    // A track often wins several times in a row (a chord, a note ending as
    // the next starts): while its next key stays below every key it beat on
    // its way up, the tree stays as it is.
    const std::uint32_t leaf = winner.cursor;
    winner = entryOf(leaf, c.pop());
    if (winner.key < beaten) continue;
    // Replay the winner's path: the loser stays at each node, the smaller
    // key goes on up.
    beaten = kDone;
    for (std::size_t node = (leaf + leaves) / 2; node >= 1; node /= 2) {
      // Which one goes on is as good as random, so they are swapped through
      // a mask: a branch would be mispredicted about half the time.
      const Entry challenger = tree[node];
      const std::uint64_t swap = std::uint64_t{0} - (challenger.key < winner.key);
      const std::uint64_t keys = (challenger.key ^ winner.key) & swap;
      const std::uint32_t indices = (challenger.cursor ^ winner.cursor) & static_cast<std::uint32_t>(swap);
      tree[node] = {challenger.key ^ keys, challenger.cursor ^ indices};
      winner = {winner.key ^ keys, winner.cursor ^ indices};
      beaten = std::min(beaten, challenger.key);
    }
    // Known only when the same track won all the way up.
    if (winner.cursor != leaf) beaten = 0;
  }
  if (runNeedsOrder) noteOnsLast(runStart, out);
  return static_cast<std::size_t>(out - begin);
}

// A stretch of one track for the second pass: where it starts and how many
// channel events it holds.
struct Stretch {
  TrackReader reader;
  std::uint64_t events;
  const TempoMap* map;
};

// One merge over stretches of the tracks, in track order, with the batch
// buffers of its cursors.
class MergePart {
public:
  explicit MergePart(const std::vector<Stretch>& stretches) {
    std::size_t active = 0;
    for (const Stretch& s : stretches) active += s.events != 0;
    // Batches small enough that all buffers together stay in the cache, and
    // no larger than their stretch: a song of a million short tracks must
    // not ask for a full batch for each.
    const std::size_t batch = std::max<std::size_t>(16, 8192 / std::max<std::size_t>(active, 1));
    const auto batchOf = [batch](const Stretch& s) { return static_cast<std::size_t>(std::min<std::uint64_t>(batch, s.events)); };
    std::size_t total = 0;
    for (const Stretch& s : stretches) total += batchOf(s);
    buffers_.resize(total);
    cursors_.reserve(active);
    std::size_t at = 0;
    for (const Stretch& s : stretches) {
      if (s.events == 0) continue;
      cursors_.emplace_back(s.reader, s.events, *s.map, std::span(buffers_).subspan(at, batchOf(s)));
      at += batchOf(s);
      events_ += s.events;
    }
  }

  std::uint64_t events() const { return events_; }
  // Merges into `out`; returns how many events it wrote.
  std::size_t run(std::span<ChannelEvent> out) { return mergeCursors(cursors_, out); }

private:
  std::vector<ChannelEvent> buffers_;
  std::vector<Cursor> cursors_;
  std::uint64_t events_ = 0;
};

// Below this many channel events a second thread costs more than it saves.
constexpr std::uint64_t kSplitEvents = std::uint64_t{1} << 18;

// A time that splits the channel events about in half: the middle one of
// the checkpoints' times.
std::uint64_t middleTime(const std::vector<Track>& tracks, const SongTiming& timing) {
  std::vector<std::uint64_t> times;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    for (const TrackReader& checkpoint : tracks[t].checkpoints) times.push_back(timing.of(t).toUs(checkpoint.tick()));
  }
  if (times.empty()) return 0;
  const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  return *middle;
}

// The track from its first channel event at or after `timeUs` on: starts at
// the last checkpoint before that time (every event up to a checkpoint is no
// later than it) and walks on one event at a time.
Stretch stretchFrom(const Track& track, const TempoMap& map, std::uint64_t timeUs) {
  const auto& checkpoints = track.checkpoints;
  const auto after = std::partition_point(checkpoints.begin(), checkpoints.end(),
                                          [&](const TrackReader& r) { return map.toUs(r.tick()) < timeUs; });
  TrackReader reader = after == checkpoints.begin() ? TrackReader(track.data) : *(after - 1);
  std::uint64_t before = static_cast<std::uint64_t>(after - checkpoints.begin()) * kCheckpointStride;
  struct Sink {
    std::uint64_t tick = 0;
    void channel(std::uint64_t t, std::uint8_t, std::uint8_t, std::uint8_t) { tick = t; }
    void tempo(std::uint64_t, std::uint32_t) {}
    void sysex(std::uint64_t, std::uint8_t, Bytes) {}
  } sink;
  for (TrackReader next = reader; next.read(sink, 1) == 1 && map.toUs(sink.tick) < timeUs; reader = next) ++before;
  return {reader, track.channelEvents - before, &map};
}

}  // namespace

// A large song is split by time into an early and a late part, merged side
// by side on two threads into their own ends of `events`; no run of equal
// times crosses the split, so the result is that of one merge.
void mergeTracks(const std::vector<Track>& tracks, const SongTiming& timing, std::uint64_t channelEvents,
                 std::vector<ChannelEvent>& events) {
  const bool split = channelEvents >= kSplitEvents;
  const std::uint64_t middle = split ? middleTime(tracks, timing) : 0;
  std::vector<Stretch> early, late;
  early.reserve(tracks.size());
  late.reserve(split ? tracks.size() : 0);
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const TempoMap& map = timing.of(t);
    if (!split) {
      early.push_back({TrackReader(tracks[t].data), tracks[t].channelEvents, &map});
      continue;
    }
    const Stretch rest = stretchFrom(tracks[t], map, middle);
    early.push_back({TrackReader(tracks[t].data), tracks[t].channelEvents - rest.events, &map});
    late.push_back(rest);
  }
  MergePart earlyPart(early), latePart(late);
  const auto earlyEvents = static_cast<std::size_t>(earlyPart.events());
  const auto lateEvents = static_cast<std::size_t>(latePart.events());
  // Huge pages first, then each thread touches its own half: the kernel
  // zeroes fresh memory at first touch, slowly on virtual machines.
  events.reserve(channelEvents);
  preferHugePages(events.data(), events.capacity() * sizeof(ChannelEvent));
  ChannelEvent* const storage = events.data();
  if (lateEvents != 0) {
    sideBySide([&] { prefault(storage + earlyEvents, lateEvents * sizeof(ChannelEvent)); },
               [&] { prefault(storage, earlyEvents * sizeof(ChannelEvent)); });
  }
  events.resize(channelEvents);
  std::size_t earlyWritten = 0, lateWritten = 0;
  const auto mergeEarly = [&] { earlyWritten = earlyPart.run({storage, earlyEvents}); };
  if (lateEvents == 0) {
    mergeEarly();
  } else {
    sideBySide([&] { lateWritten = latePart.run({storage + earlyEvents, lateEvents}); }, mergeEarly);
  }
  // Both passes read the same events, so each part fills its share exactly;
  // were they ever to differ, the array would still hold only events that
  // were read.
  if (earlyWritten != earlyEvents) {
    std::copy(storage + earlyEvents, storage + earlyEvents + lateWritten, storage + earlyWritten);
  }
  events.resize(earlyWritten + lateWritten);
}

}  // namespace smf
