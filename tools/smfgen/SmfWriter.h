#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace smfgen {

// One track of a Standard MIDI File being made: events at absolute ticks,
// added in any order; events at the same tick keep the order they were added
// in. Values out of their MIDI range throw std::invalid_argument.
class TrackWriter {
public:
  TrackWriter& noteOn(std::uint64_t tick, int channel, int key, int velocity);
  TrackWriter& noteOff(std::uint64_t tick, int channel, int key, int velocity = 0);
  // A note-on at `tick` and its note-off `duration` ticks later.
  TrackWriter& note(std::uint64_t tick, std::uint64_t duration, int channel, int key, int velocity);
  TrackWriter& programChange(std::uint64_t tick, int channel, int program);
  TrackWriter& controller(std::uint64_t tick, int channel, int number, int value);
  // Any channel message, its channel in `status` (0x80-0xEF); `data2` is left
  // out of the one-byte messages (Cn, Dn).
  TrackWriter& message(std::uint64_t tick, int status, int data1, int data2 = 0);
  // Microseconds per quarter note.
  TrackWriter& tempo(std::uint64_t tick, std::uint32_t usPerQuarter);
  // A whole message from 0xF0 to its closing 0xF7, written as one F0 event.
  TrackWriter& sysex(std::uint64_t tick, std::span<const std::uint8_t> message);
  TrackWriter& meta(std::uint64_t tick, std::uint8_t type, std::span<const std::uint8_t> data);
  TrackWriter& name(std::string_view text);
  // Places End of Track no earlier than `tick` (by default it follows the
  // last event at once).
  TrackWriter& endAt(std::uint64_t tick);

  std::size_t eventCount() const { return items_.size(); }

private:
  friend std::vector<std::uint8_t> writeSmf(std::span<const TrackWriter>, int, std::uint16_t);

  enum class Kind : std::uint8_t { Channel, Sysex, Meta };
  // 16 bytes, so that a generator of millions of notes stays small.
  struct Item {
    std::uint64_t tick;
    Kind kind;
    std::uint8_t status;  // channel status, or the meta type
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint32_t payload;  // index of the first byte in payload_ (sysex and meta)
  };

  TrackWriter& channel(std::uint64_t tick, int status, int channel, int data1, int data2);
  TrackWriter& withPayload(std::uint64_t tick, Kind kind, std::uint8_t type,
                           std::span<const std::uint8_t> data);

  std::vector<Item> items_;
  // Sysex and meta bodies, each preceded by its length as a 32-bit number.
  std::vector<std::uint8_t> payload_;
  std::uint64_t endTick_ = 0;
};

// The bytes of a file with these tracks: MThd (format 0, 1 or 2, `division`
// as it stands in the header: ticks per quarter note or an SMPTE word), then
// one MTrk per track ending with End of Track. Channel events use running
// status; sysex and meta events end it, as the standard asks of writers.
std::vector<std::uint8_t> writeSmf(std::span<const TrackWriter> tracks, int format = 1,
                                   std::uint16_t division = 480);

// Writes the bytes to a file; false when the file cannot be written whole.
bool saveFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace smfgen
