#include "device/smf/SmfReader.h"

#include "device/MciDevice.h"
#include "device/smf/TempoMap.h"
#include "device/smf/TrackReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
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

ReadError notMidi(std::size_t offset, std::string reason) {
  return {device::ErrNotSupported, offset, std::move(reason)};
}

// Finds where MThd starts: at the beginning, or at the start of the "data"
// chunk of a RIFF RMID file. Returns the offset, or the error.
ReadError findHeader(Bytes bytes, std::size_t& header) {
  if (idAt(bytes, 0, "MThd")) {
    header = 0;
    return {};
  }
  if (!idAt(bytes, 0, "RIFF")) return notMidi(0, "no MThd header");
  if (!idAt(bytes, 8, "RMID")) return notMidi(8, "a RIFF file that is not RMID");
  // Sub-chunks are word-aligned; a wrong RIFF size is ignored in favour of
  // the bytes actually there.
  std::size_t at = 12;
  while (bytes.size() >= 8 && at <= bytes.size() - 8) {
    const std::size_t size = littleEndian32(bytes.data() + at + 4);
    if (idAt(bytes, at, "data")) {
      if (!idAt(bytes, at + 8, "MThd")) return notMidi(at + 8, "no MThd header in the RMID data chunk");
      header = at + 8;
      return {};
    }
    if (size > bytes.size() - at - 8) break;
    at += 8 + size + (size & 1);
  }
  return notMidi(std::min(at, bytes.size()), "no data chunk in the RMID file");
}

struct Track {
  Bytes data;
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
  explicit SysexCollector(Song& song) : song_(song) {}

  void startTrack() { open_ = false; }

  void add(std::uint8_t status, Bytes payload, std::uint64_t tick) {
    const bool continuation = status == 0xF7 && open_;
    const std::size_t added = payload.size() + (status == 0xF0 ? 1 : 0);
    if (added == 0) return;  // an empty F7 packet sends nothing
    open_ = false;
    // Offsets are 32-bit: messages past 4 GiB of system exclusive are dropped.
    if (song_.sysexData.size() + added > std::numeric_limits<std::uint32_t>::max()) return;
    if (continuation) {
      song_.sysex.back().timeUs = tick;
      song_.sysex.back().length += static_cast<std::uint32_t>(added);
    } else {
      song_.sysex.push_back({tick, static_cast<std::uint32_t>(song_.sysexData.size()),
                             static_cast<std::uint32_t>(added), status == 0xF7});
      if (status == 0xF0) song_.sysexData.push_back(0xF0);
    }
    song_.sysexData.insert(song_.sysexData.end(), payload.begin(), payload.end());
    open_ = !song_.sysex.back().escape && song_.sysexData.back() != 0xF7;
  }

private:
  Song& song_;
  bool open_ = false;
};

// First pass over one track: counts its channel events, notes its tempo
// changes and its end, and collects its system exclusive messages.
void scanTrack(Track& track, std::vector<TempoChange>& tempos, SysexCollector& sysex, Song& song) {
  TrackReader reader(track.data);
  track.tempoBegin = tempos.size();
  track.sysexBegin = song.sysex.size();
  sysex.startTrack();
  for (;;) {
    switch (reader.next()) {
      case TrackReader::Kind::Channel:
        ++track.channelEvents;
        continue;
      case TrackReader::Kind::Tempo:
        tempos.push_back({reader.tick(), reader.tempo()});
        continue;
      case TrackReader::Kind::Sysex:
        sysex.add(reader.sysexStatus(), reader.payload(), reader.tick());
        continue;
      case TrackReader::Kind::Meta:
        continue;
      case TrackReader::Kind::End:
        break;
    }
    break;
  }
  track.endTick = reader.tick();
  track.tempoEnd = tempos.size();
  track.sysexEnd = song.sysex.size();
}

// Second pass over one track: its channel events, one at a time, timed.
struct Cursor {
  TrackReader reader;
  const TempoMap* map;
  std::size_t segment = 0;
  std::uint64_t timeUs = 0;
  std::uint32_t track = 0;

  bool advance() {
    for (;;) {
      const TrackReader::Kind kind = reader.next();
      if (kind == TrackReader::Kind::Channel) {
        timeUs = map->toUs(reader.tick(), segment);
        return true;
      }
      if (kind == TrackReader::Kind::End) return false;
    }
  }

  bool before(const Cursor& other) const {
    return timeUs < other.timeUs || (timeUs == other.timeUs && track < other.track);
  }
};

bool isNoteOn(const ChannelEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 != 0; }

// Moves the note-ons of [first, last) behind the other events, keeping the
// order within each group. In place, without allocating: a run of equal
// times can be as long as a track.
ChannelEvent* noteOnsLast(ChannelEvent* first, ChannelEvent* last) {
  const std::ptrdiff_t n = last - first;
  if (n == 0) return first;
  if (n == 1) return isNoteOn(*first) ? first : last;
  ChannelEvent* middle = first + n / 2;
  ChannelEvent* left = noteOnsLast(first, middle);
  ChannelEvent* right = noteOnsLast(middle, last);
  return std::rotate(left, middle, right);
}

// Merges the tracks' channel events into `events`, sized exactly beforehand.
// A binary heap on (time, track) keeps file order, track by track, among
// equal times; note-ons then go behind the other events of their instant, so
// that a note ends before the same note starts again and starts with its
// instant's programs and controllers.
void mergeTracks(std::vector<Cursor>& cursors, std::vector<ChannelEvent>& events) {
  std::vector<std::uint32_t> heap;
  heap.reserve(cursors.size());
  const auto siftDown = [&](std::size_t i) {
    const std::size_t n = heap.size();
    const std::uint32_t moving = heap[i];
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && cursors[heap[child + 1]].before(cursors[heap[child]])) ++child;
      if (!cursors[heap[child]].before(cursors[moving])) break;
      heap[i] = heap[child];
      i = child;
    }
    heap[i] = moving;
  };
  for (std::uint32_t i = 0; i < cursors.size(); ++i) {
    if (cursors[i].advance()) heap.push_back(i);
  }
  for (std::size_t i = heap.size() / 2; i-- > 0;) siftDown(i);

  std::size_t runStart = 0;
  std::uint64_t runTime = std::numeric_limits<std::uint64_t>::max();
  bool runHasNoteOn = false;
  bool runNeedsOrder = false;
  const auto closeRun = [&] {
    if (runNeedsOrder) noteOnsLast(events.data() + runStart, events.data() + events.size());
  };
  while (!heap.empty()) {
    Cursor& c = cursors[heap.front()];
    ChannelEvent e;
    e.timeUs = c.timeUs & kMaxTimeUs;
    e.status = c.reader.status();
    e.data1 = c.reader.data1();
    e.data2 = c.reader.data2();
    if (c.timeUs != runTime) {
      closeRun();
      runStart = events.size();
      runTime = c.timeUs;
      runHasNoteOn = runNeedsOrder = false;
    }
    if (isNoteOn(e)) {
      runHasNoteOn = true;
    } else if (runHasNoteOn) {
      runNeedsOrder = true;
    }
    events.push_back(e);

    if (!c.advance()) {
      heap.front() = heap.back();
      heap.pop_back();
    }
    if (!heap.empty()) siftDown(0);
  }
  closeRun();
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
  tracks.reserve(trackHint);
  for (std::size_t at = headerLength > smf.size() - 8 ? smf.size() : 8 + headerLength;
       smf.size() - at >= 8;) {
    const std::size_t length = std::min<std::size_t>(bigEndian32(smf.data() + at + 4), smf.size() - at - 8);
    if (idAt(smf, at, "MTrk")) tracks.push_back({.data = smf.subspan(at + 8, length)});
    at += 8 + length;
  }
  song.tracks = static_cast<std::int32_t>(std::min<std::size_t>(tracks.size(), std::numeric_limits<std::int32_t>::max()));

  std::vector<TempoChange> tempos;
  SysexCollector sysex(song);
  std::uint64_t channelEvents = 0;
  for (Track& track : tracks) {
    scanTrack(track, tempos, sysex, song);
    channelEvents += track.channelEvents;
  }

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

  std::vector<Cursor> cursors;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (tracks[t].channelEvents == 0) continue;
    cursors.push_back({TrackReader(tracks[t].data), &mapOf(t), 0, 0, static_cast<std::uint32_t>(t)});
  }
  song.events.reserve(channelEvents);
  mergeTracks(cursors, song.events);
  return result;
}

}  // namespace smf
