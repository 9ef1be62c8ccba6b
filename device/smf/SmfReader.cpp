#include "device/smf/SmfReader.h"

#include "device/MciDevice.h"
#include "device/smf/HugePages.h"
#include "device/smf/TempoMap.h"
#include "device/smf/TrackReader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace smf {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

bool idAt(Bytes bytes, std::size_t offset, const char* id) {
  return bytes.size() >= 4 && offset <= bytes.size() - 4 &&
         std::memcmp(bytes.data() + offset, id, 4) == 0;
}

// The offset is where the expected bytes are missing, at most the end of the
// data.
ReadError notMidi(Bytes bytes, std::size_t offset, std::string reason) {
  return {device::ErrNotSupported, std::min(offset, bytes.size()), std::move(reason)};
}

// Finds where MThd starts: at the beginning, or at the start of the "data"
// chunk of a RIFF RMID file. Returns the offset, or the error.
ReadError findHeader(Bytes bytes, std::size_t& header) {
  if (idAt(bytes, 0, "MThd")) {
    header = 0;
    return {};
  }
  if (!idAt(bytes, 0, "RIFF")) return notMidi(bytes, 0, "no MThd header");
  if (!idAt(bytes, 8, "RMID")) return notMidi(bytes, 8, "a RIFF file that is not RMID");
  // Sub-chunks are word-aligned; a wrong RIFF size is ignored in favour of
  // the bytes actually there.
  std::size_t at = 12;
  while (bytes.size() >= 8 && at <= bytes.size() - 8) {
    const std::size_t size = littleEndian32(bytes.data() + at + 4);
    if (idAt(bytes, at, "data")) {
      if (!idAt(bytes, at + 8, "MThd")) return notMidi(bytes, at + 8, "no MThd header in the RMID data chunk");
      header = at + 8;
      return {};
    }
    if (size > bytes.size() - at - 8) break;
    at += 8 + size + (size & 1);
  }
  return notMidi(bytes, at, "no data chunk in the RMID file");
}

// Where the reader stood after every kCheckpointStride channel events of a
// track, so that the second pass can start in the middle of it.
constexpr std::uint64_t kCheckpointStride = 4096;

struct Track {
  Bytes data;
  std::vector<TrackReader> checkpoints = {};
  std::uint64_t channelEvents = 0;
  std::uint64_t endTick = 0;
  std::size_t tempoBegin = 0, tempoEnd = 0;  // in the list of tempo changes
  std::size_t sysexBegin = 0, sysexEnd = 0;  // in Song::sysex
  std::uint64_t endUs = 0;
};

struct TempoChange {
  std::uint64_t tick;
  std::uint32_t tempo;
};

// Collects system exclusive messages while a track is scanned. An F0 packet
// that does not end with F7 is continued by the F7 packets that follow it
// until one ends with F7; the whole message is timed at its last packet,
// when a receiver has all of it. Any other F7 event is an escape: bytes sent
// as they stand. Times are in ticks until the tempo map exists.
class SysexCollector {
public:
  SysexCollector(std::vector<SysexEvent>& sysex, std::vector<std::uint8_t>& data) : sysex_(sysex), data_(data) {}

  void startTrack() { open_ = false; }

  void add(std::uint8_t status, Bytes payload, std::uint64_t tick) {
    const bool continuation = status == 0xF7 && open_;
    const std::size_t added = payload.size() + (status == 0xF0 ? 1 : 0);
    if (added == 0) return;  // an empty F7 packet sends nothing
    open_ = false;
    // Offsets are 32-bit: messages past 4 GiB of system exclusive are dropped.
    if (data_.size() + added > std::numeric_limits<std::uint32_t>::max()) return;
    if (continuation) {
      sysex_.back().timeUs = tick;
      sysex_.back().length += static_cast<std::uint32_t>(added);
    } else {
      sysex_.push_back({tick, static_cast<std::uint32_t>(data_.size()), static_cast<std::uint32_t>(added),
                        status == 0xF7});
      if (status == 0xF0) data_.push_back(0xF0);
    }
    data_.insert(data_.end(), payload.begin(), payload.end());
    open_ = !sysex_.back().escape && data_.back() != 0xF7;
  }

private:
  std::vector<SysexEvent>& sysex_;
  std::vector<std::uint8_t>& data_;
  bool open_ = false;
};

// Runs `side` on a second thread while `main` runs on this one, or after it
// when no thread can be had. An exception from `side` comes out here, as
// one from `main` does.
template <class Side, class Main>
void sideBySide(const Side& side, const Main& main) {
  std::exception_ptr sideError;
  const auto guarded = [&] {
    try {
      side();
    } catch (...) {
      sideError = std::current_exception();
    }
  };
  {
    std::jthread helper;
    try {
      helper = std::jthread(guarded);
    } catch (const std::system_error&) {
      // No thread to be had: `side` follows `main` below.
    }
    main();
    if (!helper.joinable()) guarded();
  }
  if (sideError) std::rethrow_exception(sideError);
}

// What the first pass collects from a run of tracks, in track order.
struct Scan {
  std::vector<TempoChange> tempos;
  std::vector<SysexEvent> sysex;
  std::vector<std::uint8_t> sysexData;
};

// First pass over one track: counts its channel events, notes its tempo
// changes and its end, and collects its system exclusive messages.
void scanTrack(Track& track, Scan& scan, SysexCollector& sysex) {
  struct Sink {
    std::vector<TempoChange>& tempos;
    SysexCollector& collector;
    void channel(std::uint64_t, std::uint8_t, std::uint8_t, std::uint8_t) {}
    void tempo(std::uint64_t tick, std::uint32_t usPerQuarter) { tempos.push_back({tick, usPerQuarter}); }
    void sysex(std::uint64_t tick, std::uint8_t status, Bytes payload) { collector.add(status, payload, tick); }
  } sink{scan.tempos, sysex};
  TrackReader reader(track.data);
  track.tempoBegin = scan.tempos.size();
  track.sysexBegin = scan.sysex.size();
  sysex.startTrack();
  while (const std::size_t read = reader.read(sink, kCheckpointStride)) {
    track.channelEvents += read;
    if (read == kCheckpointStride) track.checkpoints.push_back(reader);
  }
  track.endTick = reader.tick();
  track.tempoEnd = scan.tempos.size();
  track.sysexEnd = scan.sysex.size();
}

void scanTracks(std::span<Track> tracks, Scan& scan) {
  SysexCollector collector(scan.sysex, scan.sysexData);
  for (Track& track : tracks) scanTrack(track, scan, collector);
}

// Appends the scan of the tracks that follow those of `scan`, moving their
// indices along.
void append(Scan& scan, const Scan& later, std::span<Track> laterTracks) {
  for (Track& track : laterTracks) {
    track.tempoBegin += scan.tempos.size();
    track.tempoEnd += scan.tempos.size();
    track.sysexBegin += scan.sysex.size();
    track.sysexEnd += scan.sysex.size();
  }
  scan.tempos.insert(scan.tempos.end(), later.tempos.begin(), later.tempos.end());
  for (SysexEvent e : later.sysex) {
    e.offset += static_cast<std::uint32_t>(scan.sysexData.size());
    scan.sysex.push_back(e);
  }
  scan.sysexData.insert(scan.sysexData.end(), later.sysexData.begin(), later.sysexData.end());
}

// Above this size the first pass runs on two threads, over the tracks of
// each half of the bytes. Below 4 GiB, too, so that the system exclusive of
// both halves together still fits 32-bit offsets.
constexpr std::size_t kSplitScanBytes = std::size_t{1} << 20;

// The first pass over every track.
Scan scanAll(std::vector<Track>& tracks, std::size_t bytes) {
  Scan scan;
  std::size_t half = 0;  // the tracks before it hold about half the bytes
  if (bytes >= kSplitScanBytes && bytes <= std::numeric_limits<std::uint32_t>::max()) {
    for (std::size_t sum = 0; half < tracks.size() && sum < bytes / 2; ++half) sum += tracks[half].data.size();
  }
  const std::span<Track> all(tracks);
  if (half == 0 || half == tracks.size()) {
    scanTracks(all, scan);
    return scan;
  }
  Scan later;
  sideBySide([&] { scanTracks(all.subspan(half), later); }, [&] { scanTracks(all.first(half), scan); });
  append(scan, later, all.subspan(half));
  return scan;
}

// Second pass over a stretch of one track: its next `limit` channel events,
// timed, a batch at a time into a small buffer of its own.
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
      void sysex(std::uint64_t, std::uint8_t, Bytes) {}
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
std::size_t mergeTracks(std::vector<Cursor>& cursors, std::span<ChannelEvent> events) {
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
    // Batches small enough that all buffers together stay in the cache.
    const std::size_t batch = std::max<std::size_t>(16, 8192 / std::max<std::size_t>(active, 1));
    buffers_.resize(active * batch);
    cursors_.reserve(active);
    for (const Stretch& s : stretches) {
      if (s.events == 0) continue;
      cursors_.emplace_back(s.reader, s.events, *s.map, std::span(buffers_).subspan(cursors_.size() * batch, batch));
      events_ += s.events;
    }
  }

  std::uint64_t events() const { return events_; }
  // Merges into `out`; returns how many events it wrote.
  std::size_t run(std::span<ChannelEvent> out) { return mergeTracks(cursors_, out); }

private:
  std::vector<ChannelEvent> buffers_;
  std::vector<Cursor> cursors_;
  std::uint64_t events_ = 0;
};

// Below this many channel events a second thread costs more than it saves.
constexpr std::uint64_t kSplitEvents = std::uint64_t{1} << 18;

// A time that splits the channel events about in half: the middle one of
// the checkpoints' times.
template <class MapOf>
std::uint64_t middleTime(const std::vector<Track>& tracks, const MapOf& mapOf) {
  std::vector<std::uint64_t> times;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    for (const TrackReader& checkpoint : tracks[t].checkpoints) times.push_back(mapOf(t).toUs(checkpoint.tick()));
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

// The second pass. A large song is split by time into an early and a late
// part, merged side by side on two threads into their own ends of `events`;
// no run of equal times crosses the split, so the result is that of one
// merge.
template <class MapOf>
void mergeInTwo(const std::vector<Track>& tracks, const MapOf& mapOf, std::uint64_t channelEvents,
                std::vector<ChannelEvent>& events) {
  const bool split = channelEvents >= kSplitEvents;
  const std::uint64_t middle = split ? middleTime(tracks, mapOf) : 0;
  std::vector<Stretch> early, late;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const TempoMap& map = mapOf(t);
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

}  // namespace

LoadResult readSong(Bytes bytes) {
  LoadResult result;
  std::size_t header = 0;
  result.error = findHeader(bytes, header);
  if (!result.ok()) return result;
  Song& song = result.song;

  // MThd: length, format, track count (a hint only: every MTrk chunk is
  // read), division. A file that ends inside it is an empty song.
  const Bytes smf = bytes.subspan(header);
  if (smf.size() < 14) return result;
  const std::uint16_t format = static_cast<std::uint16_t>(smf[8] << 8 | smf[9]);
  const std::uint16_t trackHint = static_cast<std::uint16_t>(smf[10] << 8 | smf[11]);
  const Division division = Division::fromHeader(static_cast<std::uint16_t>(smf[12] << 8 | smf[13]));
  const std::size_t headerLength = std::max<std::uint32_t>(bigEndian32(smf.data() + 4), 6);

  // Chunks: MTrk are tracks, others are skipped by their length. A chunk
  // longer than the bytes left is cut at the end of the file; fewer than 8
  // bytes left are trailing bytes.
  std::vector<Track> tracks;
  tracks.reserve(std::min<std::size_t>(trackHint, smf.size() / 8));
  for (std::size_t at = headerLength > smf.size() - 8 ? smf.size() : 8 + headerLength;
       smf.size() - at >= 8;) {
    const std::size_t length = std::min<std::size_t>(bigEndian32(smf.data() + at + 4), smf.size() - at - 8);
    if (idAt(smf, at, "MTrk")) tracks.push_back({.data = smf.subspan(at + 8, length)});
    at += 8 + length;
  }
  song.tracks = static_cast<std::int32_t>(std::min<std::size_t>(tracks.size(), std::numeric_limits<std::int32_t>::max()));

  Scan scan = scanAll(tracks, smf.size());
  std::vector<TempoChange>& tempos = scan.tempos;
  song.sysex = std::move(scan.sysex);
  song.sysexData = std::move(scan.sysexData);
  std::uint64_t channelEvents = 0;
  for (const Track& track : tracks) channelEvents += track.channelEvents;

  // Tempo maps: in format 2 each track has its own, starts where the one
  // before ends and keeps the tempo that one ended with; otherwise one map,
  // made of the tempo changes of all tracks, times the whole song.
  std::vector<TempoMap> maps;
  if (format == 2) {
    maps.reserve(tracks.size());
    std::uint64_t startUs = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (Track& track : tracks) {
      TempoMap& map = maps.emplace_back(division, startUs, tempo);
      for (std::size_t i = track.tempoBegin; i < track.tempoEnd; ++i) map.setTempo(tempos[i].tick, tempos[i].tempo);
      track.endUs = map.toUs(track.endTick);
      startUs = track.endUs;
      tempo = map.lastTempo();
    }
  } else {
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    TempoMap& map = maps.emplace_back(division);
    for (const TempoChange& change : tempos) map.setTempo(change.tick, change.tempo);
    for (Track& track : tracks) track.endUs = map.toUs(track.endTick);
  }
  std::vector<TempoChange>().swap(tempos);
  const auto mapOf = [&](std::size_t track) -> const TempoMap& { return maps[format == 2 ? track : 0]; };

  for (std::size_t t = 0; t < tracks.size(); ++t) {
    song.lengthUs = std::max(song.lengthUs, tracks[t].endUs);
    std::size_t segment = 0;
    for (std::size_t i = tracks[t].sysexBegin; i < tracks[t].sysexEnd; ++i) {
      song.sysex[i].timeUs = mapOf(t).toUs(song.sysex[i].timeUs, segment);
    }
  }
  std::stable_sort(song.sysex.begin(), song.sysex.end(),
                   [](const SysexEvent& a, const SysexEvent& b) { return a.timeUs < b.timeUs; });

  mergeInTwo(tracks, mapOf, channelEvents, song.events);
  return result;
}

}  // namespace smf
