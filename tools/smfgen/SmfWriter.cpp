/*
 * Builds Standard MIDI File bytes in memory and saves them. Each event method ends in channel() or
 * withPayload(), which check their input and append an item at its absolute tick. Items keep the
 * order of the calls until writeSmf() sorts a copy of them, turns ticks into deltas and encodes
 * the track. Bad values throw std::invalid_argument, while saveFile() reports failure by its
 * result.
 */
#include "tools/smfgen/SmfWriter.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace smfgen {

namespace {

// The limit is inclusive. The value comes back so that a check can sit inside an initializer.
int checked(int value, int limit, const char* what) {
  if (value < 0 || value > limit) {
    throw std::invalid_argument(std::string(what) + " out of range: " + std::to_string(value));
  }
  return value;
}

// Seven bits per byte, highest group first, with the top bit set on all but the last byte: 480
// splits into 0x60 and 0x03 and is written as 83 60. Zero still gives one byte, and the 28-bit
// limit keeps the groups within the array.
void putVarLen(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (value > 0x0FFFFFFF) throw std::invalid_argument("more than 28 bits in a variable-length number");
  std::uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(groups[--n] | 0x80);
  out.push_back(groups[0]);
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

// The low four bits of `status` must be clear, since the channel is OR-ed into them. All checks
// run before the item is appended, so a throw leaves the track as it was.
TrackWriter& TrackWriter::channel(std::uint64_t tick, int status, int channelNumber, int data1,
                                  int data2) {
  checked(channelNumber, 15, "channel");
  items_.push_back({tick, Kind::Channel, static_cast<std::uint8_t>(status | channelNumber),
                    static_cast<std::uint8_t>(checked(data1, 127, "data byte")),
                    static_cast<std::uint8_t>(checked(data2, 127, "data byte")), 0});
  return *this;
}

TrackWriter& TrackWriter::noteOn(std::uint64_t tick, int ch, int key, int velocity) {
  return channel(tick, 0x90, ch, key, velocity);
}

TrackWriter& TrackWriter::noteOff(std::uint64_t tick, int ch, int key, int velocity) {
  return channel(tick, 0x80, ch, key, velocity);
}

TrackWriter& TrackWriter::note(std::uint64_t tick, std::uint64_t duration, int ch, int key,
                               int velocity) {
  noteOn(tick, ch, key, velocity);
  // Added after its note-on, so a note of zero duration still starts before it ends.
  return noteOff(tick + duration, ch, key);
}

TrackWriter& TrackWriter::programChange(std::uint64_t tick, int ch, int program) {
  return channel(tick, 0xC0, ch, program, 0);
}

TrackWriter& TrackWriter::controller(std::uint64_t tick, int ch, int number, int value) {
  return channel(tick, 0xB0, ch, number, value);
}

TrackWriter& TrackWriter::message(std::uint64_t tick, int status, int data1, int data2) {
  if (status < 0x80 || status > 0xEF) throw std::invalid_argument("not a channel status");
  // The mask matches both Cn and Dn; their `data2` becomes 0, so an unused value cannot fail the
  // range check.
  return channel(tick, status & 0xF0, status & 0x0F, data1, (status & 0xE0) == 0xC0 ? 0 : data2);
}

TrackWriter& TrackWriter::tempo(std::uint64_t tick, std::uint32_t usPerQuarter) {
  if (usPerQuarter > 0xFFFFFF) throw std::invalid_argument("tempo needs more than 24 bits");
  // Three bytes, highest first: 500000 (120 quarter notes a minute) becomes 07 A1 20.
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(usPerQuarter >> 16),
                                static_cast<std::uint8_t>(usPerQuarter >> 8),
                                static_cast<std::uint8_t>(usPerQuarter)};
  return meta(tick, 0x51, bytes);
}

TrackWriter& TrackWriter::sysex(std::uint64_t tick, std::span<const std::uint8_t> message) {
  if (message.size() < 2 || message.front() != 0xF0 || message.back() != 0xF7) {
    throw std::invalid_argument("a system exclusive message runs from F0 to F7");
  }
  // The leading F0 is dropped because writeSmf() puts it before the length; the closing F7 stays
  // and is counted.
  return withPayload(tick, Kind::Sysex, 0xF0, message.subspan(1));
}

TrackWriter& TrackWriter::meta(std::uint64_t tick, std::uint8_t type,
                               std::span<const std::uint8_t> data) {
  if (type >= 0x80) throw std::invalid_argument("meta types are below 0x80");
  return withPayload(tick, Kind::Meta, type, data);
}

TrackWriter& TrackWriter::name(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return meta(0, 0x03, {bytes, text.size()});
}

TrackWriter& TrackWriter::endAt(std::uint64_t tick) {
  // Only moves the end later; a smaller tick has no effect.
  endTick_ = std::max(endTick_, tick);
  return *this;
}

TrackWriter& TrackWriter::withPayload(std::uint64_t tick, Kind kind, std::uint8_t type,
                                      std::span<const std::uint8_t> data) {
  // The size is tested first so that the subtraction cannot wrap. The second test keeps every
  // payload index within 32 bits.
  if (data.size() > 0x0FFFFFFF || payload_.size() > std::numeric_limits<std::uint32_t>::max() - 4 - data.size()) {
    throw std::invalid_argument("event body too long");
  }
  // The index is taken before the body is appended, and unlike a pointer it survives reallocation
  // of payload_.
  items_.push_back({tick, kind, type, 0, 0, static_cast<std::uint32_t>(payload_.size())});
  putBigEndian(payload_, data.size(), 4);
  payload_.insert(payload_.end(), data.begin(), data.end());
  return *this;
}

std::vector<std::uint8_t> writeSmf(std::span<const TrackWriter> tracks, int format,
                                   std::uint16_t division) {
  checked(format, 2, "format");
  if (tracks.size() > 0xFFFF || (format == 0 && tracks.size() != 1)) {
    throw std::invalid_argument("format 0 has one track, any format at most 65535");
  }
  std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  putBigEndian(out, static_cast<std::uint64_t>(format), 2);
  putBigEndian(out, tracks.size(), 2);
  putBigEndian(out, division, 2);

  std::vector<TrackWriter::Item> items;
  for (const TrackWriter& track : tracks) {
    items = track.items_;
    // Must be stable: a program change added before a note at the same tick has to stay before it.
    std::stable_sort(items.begin(), items.end(),
                     [](const TrackWriter::Item& a, const TrackWriter::Item& b) { return a.tick < b.tick; });
    // The four zero bytes hold the place of the track length, filled in below.
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    const std::size_t start = out.size();
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    for (const TrackWriter::Item& item : items) {
      // Sorting keeps this difference from going negative; a gap of more than 28 bits throws.
      putVarLen(out, item.tick - tick);
      tick = item.tick;
      if (item.kind == TrackWriter::Kind::Channel) {
        // A repeated status is left out: two note-ons on channel 0 give 90 3C 40, then a delta and
        // 3E 40. The initial 0 matches no channel status, so a track's first one is written.
        if (item.status != running) out.push_back(item.status);
        running = item.status;
        out.push_back(item.data1);
        if ((item.status & 0xE0) != 0xC0) out.push_back(item.data2);
        continue;
      }
      running = 0;
      const std::uint8_t* body = track.payload_.data() + item.payload;
      const std::uint32_t length = std::uint32_t{body[0]} << 24 | std::uint32_t{body[1]} << 16 |
                                   std::uint32_t{body[2]} << 8 | body[3];
      if (item.kind == TrackWriter::Kind::Meta) {
        out.push_back(0xFF);
        out.push_back(item.status);
      } else {
        out.push_back(0xF0);
      }
      putVarLen(out, length);
      out.insert(out.end(), body + 4, body + 4 + length);
    }
    // An end tick before the last event gives a delta of 0.
    putVarLen(out, std::max(track.endTick_, tick) - tick);
    out.insert(out.end(), {0xFF, 0x2F, 0x00});
    const std::uint64_t length = out.size() - start;
    if (length > std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("track too long");
    // The length counts from after the 8-byte chunk header through End of Track, so an empty track
    // has 4.
    for (int i = 0; i < 4; ++i) out[start - 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  return out;
}

bool saveFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing first brings out write errors still hidden in the buffer. A failed open also ends
  // here as false.
  return static_cast<bool>(out.flush());
}

}  // namespace smfgen
