#pragma once

// The track reader and the counting pass against the byte-by-byte reference
// reader: the same events, the same places to stop and go on from, the same
// counts, checkpoints, ticks and collected messages. Each check returns ""
// when they agree, else the first difference. Where the processor reads runs
// of notes in bulk, every check of a reader that ignores notes runs both with
// and without them.

#include "device/smf/CountingPass.h"
#include "device/smf/NoteRuns.h"
#include "device/smf/SmfReader.h"
#include "tests/smf/ReferenceTrackReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace smftest {

namespace detail {

inline std::string at(const char* what, std::size_t index) { return std::string(what) + " " + std::to_string(index); }

inline std::string stateText(const ReferenceState& s) {
  return "{offset " + std::to_string(s.offset) + ", tick " + std::to_string(s.tick) + ", running " +
         std::to_string(s.running) + "}";
}

inline ReferenceState stateOf(const smf::TrackReader& reader, std::span<const std::uint8_t> data) {
  return {static_cast<std::size_t>(reader.position() - data.data()), reader.tick(), reader.runningStatus()};
}

inline bool isNote(const ReferenceEvent& e) { return e.kind == ReferenceEvent::Kind::Channel && (e.status & 0xE0) == 0x80; }

// What a sink is handed; one that ignores notes keeps none of them, as the
// counting pass does, and may be spared them by the reader.
template <bool kIgnoringNotes>
struct Recorder {
  static constexpr bool kIgnoresNotes = kIgnoringNotes;
  std::vector<ReferenceEvent> events;
  void channel(std::uint64_t tick, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const ReferenceEvent e = ReferenceEvent::channel(tick, status, d1, d2);
    if (!(kIgnoringNotes && isNote(e))) events.push_back(e);
  }
  void tempo(std::uint64_t tick, std::uint32_t t) { events.push_back(ReferenceEvent::tempoChange(tick, t)); }
  void sysex(std::uint64_t tick, std::uint8_t status, std::span<const std::uint8_t> payload) {
    events.push_back(ReferenceEvent::sysex(tick, status, payload));
  }
};

// Turns the bulk reading of runs of notes on or off while it lives.
class BulkNotes {
public:
  explicit BulkNotes(bool on) { smf::enableBulkNotes(on); }
  ~BulkNotes() { smf::enableBulkNotes(true); }
  BulkNotes(const BulkNotes&) = delete;
  BulkNotes& operator=(const BulkNotes&) = delete;
};

// The ways this machine reads runs of notes: one event at a time, and in
// bulk where the processor can.
inline std::vector<bool> bulkSettings() {
  return smf::bulkNotesSupported() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

inline std::string named(bool bulk, const std::string& difference) {
  return difference.empty() ? difference : (bulk ? "runs of notes in bulk: " : "notes one at a time: ") + difference;
}

}  // namespace detail

// Reads `data` with the product's reader in batches of `limit` channel events.
template <bool kIgnoringNotes>
std::string readerDifferenceOnce(std::span<const std::uint8_t> data, std::size_t limit) {
  detail::Recorder<kIgnoringNotes> recorder;
  ReferenceTrack expected = referenceRead(data);
  if (kIgnoringNotes) std::erase_if(expected.events, detail::isNote);
  const std::string batch = " (batches of " + std::to_string(limit) + (kIgnoringNotes ? ", notes ignored)" : ")");
  smf::TrackReader reader(data);
  std::size_t channels = 0;
  for (std::size_t read; (read = reader.read(recorder, limit)) != 0;) {
    channels += read;
    if (channels > expected.afterEach.size()) return "more channel events than the reference" + batch;
    if (read < limit) break;
    // A full batch stops right after its last channel event.
    const ReferenceState want = expected.afterEach[channels - 1];
    const ReferenceState got = detail::stateOf(reader, data);
    if (got != want) {
      return "after channel event " + std::to_string(channels - 1) + batch + ": at " + detail::stateText(got) +
             ", the reference at " + detail::stateText(want);
    }
  }
  if (!reader.ended()) return "the track did not end after its last event" + batch;
  if (recorder.events.size() != expected.events.size()) {
    return std::to_string(recorder.events.size()) + " events, the reference " + std::to_string(expected.events.size()) +
           batch;
  }
  for (std::size_t i = 0; i < expected.events.size(); ++i) {
    if (recorder.events[i] != expected.events[i]) return detail::at("event", i) + " differs" + batch;
  }
  if (reader.tick() != expected.endTick) {
    return "end tick " + std::to_string(reader.tick()) + ", the reference " + std::to_string(expected.endTick) + batch;
  }
  return {};
}

// The reader in batches of `limit`, with a sink that takes every event and
// with one that ignores notes, each way of reading runs of notes.
inline std::string readerDifference(std::span<const std::uint8_t> data, std::size_t limit) {
  if (std::string d = readerDifferenceOnce<false>(data, limit); !d.empty()) return d;
  for (const bool bulk : detail::bulkSettings()) {
    const detail::BulkNotes setting(bulk);
    if (std::string d = detail::named(bulk, readerDifferenceOnce<true>(data, limit)); !d.empty()) return d;
  }
  return {};
}

namespace detail {

// The counting pass over `tracks` against the reference, as it reads now.
inline std::string countDifference(std::span<const std::span<const std::uint8_t>> trackData, std::size_t bytes) {
  std::vector<smf::Track> tracks;
  for (const auto data : trackData) tracks.push_back({.data = data});
  const smf::Scan scan = smf::countTracks(tracks, bytes);
  if (scan.tracks.size() != tracks.size()) return "the pass lost tracks";
  std::size_t tempo = 0, message = 0;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const std::string track = detail::at("track", t) + ": ";
    const ReferenceTrack expected = referenceRead(trackData[t]);
    const smf::Track& got = tracks[t];
    const smf::TrackScan& found = scan.tracks[t];
    // Each thread of the pass keeps the settings of its tracks apart.
    const auto settings = scan.settingsOf(t);
    std::size_t setting = settings.begin;
    if (got.channelEvents != expected.afterEach.size()) return track + "another count of channel events";
    if (found.endTick != expected.endTick) return track + "another end tick";
    if (!expected.afterEach.empty() && found.firstTick != expected.afterEach.front().tick) return track + "another first tick";
    if (got.checkpointsEnd - got.checkpointsBegin != expected.afterEach.size() / smf::kCheckpointStride)
      return track + "another number of checkpoints";
    for (std::uint32_t c = got.checkpointsBegin; c < got.checkpointsEnd; ++c) {
      const std::size_t after = (c - got.checkpointsBegin + 1) * smf::kCheckpointStride - 1;
      if (detail::stateOf(scan.checkpoints[c], trackData[t]) != expected.afterEach[after]) return track + detail::at("checkpoint", c);
    }
    // The collected messages, with system exclusive packets joined as the
    // pass joins them: an F0 without its closing F7 goes on in the F7 packets
    // after it, and the whole is timed at its last packet.
    struct Message {
      std::uint64_t tick;
      bool escape;
      std::vector<std::uint8_t> bytes;
    };
    std::vector<Message> messages;
    bool open = false;
    for (const ReferenceEvent& e : expected.events) {
      if (e.kind == ReferenceEvent::Kind::Tempo) {
        if (tempo >= found.tempoEnd || scan.tempos[tempo].tick != e.tick || scan.tempos[tempo].tempo != e.tempo)
          return track + detail::at("tempo change", tempo);
        ++tempo;
      } else if (e.kind == ReferenceEvent::Kind::Channel && (e.status & 0xE0) != 0x80) {
        if (setting >= settings.end) return track + detail::at("setting", setting) + " missing";
        const smf::TickedSetting& s = (*settings.items)[setting];
        if (s.tick != e.tick || s.status != e.status || s.data1 != e.data1 || s.data2 != e.data2)
          return track + detail::at("setting", setting);
        ++setting;
      } else if (e.kind == ReferenceEvent::Kind::Sysex) {
        std::vector<std::uint8_t> packet = e.payload;
        if (e.status == 0xF0) packet.insert(packet.begin(), 0xF0);
        if (packet.empty()) continue;
        if (e.status == 0xF7 && open) {
          messages.back().tick = e.tick;
          messages.back().bytes.insert(messages.back().bytes.end(), packet.begin(), packet.end());
        } else {
          messages.push_back({e.tick, e.status == 0xF7, packet});
        }
        open = !messages.back().escape && messages.back().bytes.back() != 0xF7;
      }
    }
    for (const Message& m : messages) {
      if (message >= found.sysexEnd) return track + detail::at("sysex message", message) + " missing";
      const smf::TickedSysex& s = scan.sysex[message];
      if (s.tick != m.tick || s.escape != m.escape || s.length != m.bytes.size() ||
          !std::equal(m.bytes.begin(), m.bytes.end(), scan.sysexData.begin() + s.offset))
        return track + detail::at("sysex message", message);
      ++message;
    }
    if (tempo != found.tempoEnd || setting != settings.end || message != found.sysexEnd)
      return track + "the pass collected more than the reference";
  }
  return {};
}

}  // namespace detail

// The reader on each track in batches that stop anywhere, and the counting
// pass over `tracks`, each way of reading runs of notes; `bytes` decides, as
// in the reader, whether two threads share the pass.
inline std::string passDifference(std::span<const std::span<const std::uint8_t>> trackData, std::size_t bytes) {
  for (std::size_t t = 0; t < trackData.size(); ++t) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, SIZE_MAX}) {
      if (std::string d = readerDifference(trackData[t], limit); !d.empty()) return detail::at("track", t) + ": " + d;
    }
  }
  for (const bool bulk : detail::bulkSettings()) {
    const detail::BulkNotes setting(bulk);
    if (std::string d = detail::named(bulk, detail::countDifference(trackData, bytes)); !d.empty()) return d;
  }
  return {};
}

// The same for a whole file, its tracks as the reader finds them.
inline std::string passDifference(std::span<const std::uint8_t> file) {
  const smf::LoadResult r = smf::readSong(file);
  if (!r.ok()) return {};
  std::vector<std::span<const std::uint8_t>> tracks;
  for (const smf::Track& t : r.song.trackChunks) tracks.push_back(t.data);
  return passDifference(tracks, file.size());
}

}  // namespace smftest
