#pragma once

// The track reader as it was before it scanned its bytes a window at a time:
// one event after another, byte by byte. The oracle that the reader and the
// counting pass are compared with; nothing in the product uses it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smftest {

struct ReferenceEvent {
  enum class Kind { Channel, Tempo, Sysex } kind;
  std::uint64_t tick;
  std::uint8_t status = 0, data1 = 0, data2 = 0;
  std::uint32_t tempo = 0;
  std::vector<std::uint8_t> payload;  // of a system exclusive event
  bool operator==(const ReferenceEvent&) const = default;

  static ReferenceEvent channel(std::uint64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return {Kind::Channel, tick, status, data1, data2, 0, {}};
  }
  static ReferenceEvent tempoChange(std::uint64_t tick, std::uint32_t tempo) { return {Kind::Tempo, tick, 0, 0, 0, tempo, {}}; }
  static ReferenceEvent sysex(std::uint64_t tick, std::uint8_t status, std::span<const std::uint8_t> payload) {
    return {Kind::Sysex, tick, status, 0, 0, 0, {payload.begin(), payload.end()}};
  }
};

// Where the reader stands: after each channel event, and at the end.
struct ReferenceState {
  std::size_t offset;
  std::uint64_t tick;
  std::uint8_t running;
  bool operator==(const ReferenceState&) const = default;
};

struct ReferenceTrack {
  std::vector<ReferenceEvent> events;     // what reaches the sink, in order
  std::vector<ReferenceState> afterEach;  // after each channel event
  std::uint64_t endTick = 0;              // of the last complete event
};

namespace detail {

// At most 4 bytes; false if the data ends first or a fifth byte would be needed.
inline bool readVarLen(std::span<const std::uint8_t> data, std::size_t& at, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at == data.size()) return false;
    const std::uint8_t b = data[at++];
    value = value << 7 | (b & 0x7Fu);
    if (b < 0x80) return true;
  }
  return false;
}

}  // namespace detail

// Damage ends the track where it begins: an event cut short, a number of
// more than 4 bytes, a data byte with no running status, a status byte where
// a data byte belongs, a status F1-F6 or F8-FE. End of Track ends it too.
inline ReferenceTrack referenceRead(std::span<const std::uint8_t> data) {
  ReferenceTrack out;
  std::size_t at = 0;
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  while (at < data.size()) {
    std::uint32_t delta = 0;
    if (!detail::readVarLen(data, at, delta) || at == data.size()) break;
    std::uint8_t status = data[at];
    if (status < 0x80) {
      if (running == 0) break;
      status = running;
    } else {
      ++at;
    }
    if (status < 0xF0) {
      const std::size_t size = (status & 0xE0) == 0xC0 ? 1 : 2;
      if (data.size() - at < size) break;
      const std::uint8_t d1 = data[at];
      const std::uint8_t d2 = size == 2 ? data[at + 1] : 0;
      if ((d1 | d2) & 0x80) break;
      at += size;
      running = status;
      tick += delta;
      out.events.push_back(ReferenceEvent::channel(tick, status, d1, d2));
      out.afterEach.push_back({at, tick, running});
      continue;
    }
    if (status == 0xFF) {
      if (at == data.size()) break;
      const std::uint8_t type = data[at++];
      std::uint32_t length = 0;
      if (!detail::readVarLen(data, at, length) || data.size() - at < length) break;
      const std::size_t body = at;
      at += length;
      tick += delta;
      if (type == 0x2F && length == 0) break;
      if (type == 0x51 && length == 3) {
        const std::uint32_t tempo = std::uint32_t{data[body]} << 16 | std::uint32_t{data[body + 1]} << 8 | data[body + 2];
        out.events.push_back(ReferenceEvent::tempoChange(tick, tempo));
      }
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      std::uint32_t length = 0;
      if (!detail::readVarLen(data, at, length) || data.size() - at < length) break;
      const std::span<const std::uint8_t> payload = data.subspan(at, length);
      at += length;
      running = 0;
      tick += delta;
      out.events.push_back(ReferenceEvent::sysex(tick, status, payload));
      continue;
    }
    break;
  }
  out.endTick = tick;
  return out;
}

}  // namespace smftest
