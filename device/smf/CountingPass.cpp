#include "device/smf/CountingPass.h"

#include "device/smf/SideBySide.h"

#include <limits>

namespace smf {

namespace {

// Collects system exclusive messages while a track is scanned. An F0 packet
// that does not end with F7 is continued by the F7 packets that follow it
// until one ends with F7; the whole message is timed at its last packet,
// when a receiver has all of it. Any other F7 event is an escape: bytes sent
// as they stand.
class SysexCollector {
public:
  explicit SysexCollector(Scan& scan) : sysex_(scan.sysex), data_(scan.sysexData) {}

  void startTrack() { open_ = false; }

  void add(std::uint8_t status, Bytes payload, std::uint64_t tick) {
    const bool continuation = status == 0xF7 && open_;
    const std::size_t added = payload.size() + (status == 0xF0 ? 1 : 0);
    if (added == 0) return;  // an empty F7 packet sends nothing
    open_ = false;
    // Offsets are 32-bit: messages past 4 GiB of system exclusive are dropped.
    if (data_.size() + added > std::numeric_limits<std::uint32_t>::max()) return;
    if (continuation) {
      sysex_.back().tick = tick;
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
  std::vector<TickedSysex>& sysex_;
  std::vector<std::uint8_t>& data_;
  bool open_ = false;
};

// What the pass keeps of a track's events.
struct CountingSink {
  Scan& scan;
  BlockArray<TickedSetting>& settings;
  SysexCollector& collector;
  // Notes are most of any song and are left for the walk during play.
  static constexpr bool kIgnoresNotes = true;
  void channel(std::uint64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if ((status & 0xE0) != 0x80) [[unlikely]] settings.push_back({tick, status, data1, data2});
  }
  void tempo(std::uint64_t tick, std::uint32_t usPerQuarter) { scan.tempos.push_back({tick, usPerQuarter}); }
  void sysex(std::uint64_t tick, std::uint8_t status, Bytes payload) { collector.add(status, payload, tick); }
};

void countTrack(Track& track, Scan& scan, BlockArray<TickedSetting>& settings, SysexCollector& sysex) {
  CountingSink sink{scan, settings, sysex};
  TrackReader reader(track.data);
  TrackScan found;
  track.checkpointsBegin = static_cast<std::uint32_t>(scan.checkpoints.size());
  sysex.startTrack();
  if (reader.read(sink, 1) == 1) {
    track.channelEvents = 1;
    found.firstTick = reader.tick();
    while (const std::size_t read = reader.read(sink, kCheckpointStride - track.channelEvents % kCheckpointStride)) {
      track.channelEvents += read;
      if (track.channelEvents % kCheckpointStride == 0) scan.checkpoints.push_back(reader);
    }
  }
  track.checkpointsEnd = static_cast<std::uint32_t>(scan.checkpoints.size());
  found.endTick = reader.tick();
  found.tempoEnd = scan.tempos.size();
  found.sysexEnd = scan.sysex.size();
  found.settingsEnd = settings.size();
  scan.tracks.push_back(found);
}

// The settings go to `settings`, which need not be the scan's own.
void countRun(std::span<Track> tracks, Scan& scan, BlockArray<TickedSetting>& settings) {
  SysexCollector collector(scan);
  for (Track& track : tracks) countTrack(track, scan, settings, collector);
}

// Appends the scan of the tracks that follow those of `scan`, moving their
// indices along; their settings stay where they are.
void append(Scan& scan, const Scan& later, std::span<Track> laterTracks) {
  for (Track& track : laterTracks) {
    track.checkpointsBegin += static_cast<std::uint32_t>(scan.checkpoints.size());
    track.checkpointsEnd += static_cast<std::uint32_t>(scan.checkpoints.size());
  }
  for (TrackScan found : later.tracks) {
    found.tempoEnd += scan.tempos.size();
    found.sysexEnd += scan.sysex.size();
    scan.tracks.push_back(found);
  }
  scan.checkpoints.insert(scan.checkpoints.end(), later.checkpoints.begin(), later.checkpoints.end());
  for (std::size_t i = 0; i < later.tempos.size(); ++i) scan.tempos.push_back(later.tempos[i]);
  for (TickedSysex e : later.sysex) {
    e.offset += static_cast<std::uint32_t>(scan.sysexData.size());
    scan.sysex.push_back(e);
  }
  scan.sysexData.insert(scan.sysexData.end(), later.sysexData.begin(), later.sysexData.end());
}

// Above this size the pass runs on two threads, over the tracks of each half
// of the bytes. Below 4 GiB, too, so that the system exclusive of both halves
// together still fits 32-bit offsets.
constexpr std::size_t kSplitBytes = std::size_t{1} << 20;

// Room for the checkpoints of `bytes` of tracks, asked for once: growing
// would copy them and write fresh memory each time. A channel event takes two
// bytes at least (a delta and a data byte under running status), so the room
// is a 256th of the bytes at most, and most of what is never written is
// never backed by memory.
void reserveCheckpoints(Scan& scan, std::size_t bytes) { scan.checkpoints.reserve(bytes / (2 * kCheckpointStride)); }

}  // namespace

Scan countTracks(std::vector<Track>& tracks, std::size_t bytes) {
  Scan scan;
  scan.tracks.reserve(tracks.size());
  reserveCheckpoints(scan, bytes);
  std::size_t half = 0;  // the tracks before it hold about half the bytes
  if (bytes >= kSplitBytes && bytes <= std::numeric_limits<std::uint32_t>::max()) {
    for (std::size_t sum = 0; half < tracks.size() && sum < bytes / 2; ++half) sum += tracks[half].data.size();
  }
  const std::span<Track> all(tracks);
  if (half == 0 || half == tracks.size()) {
    countRun(all, scan, scan.settings[0]);
    return scan;
  }
  Scan later;
  later.tracks.reserve(tracks.size() - half);
  std::size_t laterBytes = 0;
  for (const Track& track : all.subspan(half)) laterBytes += track.data.size();
  reserveCheckpoints(later, laterBytes);
  scan.secondSettings = half;
  sideBySide([&] { countRun(all.subspan(half), later, scan.settings[1]); },
             [&] { countRun(all.first(half), scan, scan.settings[0]); });
  append(scan, later, all.subspan(half));
  return scan;
}

}  // namespace smf
