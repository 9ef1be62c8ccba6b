#pragma once

// Small Standard MIDI File fixtures, put together byte by byte in the tests.

#include "device/smf/Song.h"
#include "tests/smf/PlayOrder.h"

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string_view>
#include <vector>

namespace smftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes bigEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

inline Bytes littleEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A chunk with the given id and the true length of its body.
inline Bytes chunk(std::string_view id, const Bytes& body) {
  return text(id) + bigEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division = 480) {
  return chunk("MThd", {static_cast<std::uint8_t>(format >> 8), static_cast<std::uint8_t>(format),
                        static_cast<std::uint8_t>(tracks >> 8), static_cast<std::uint8_t>(tracks),
                        static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)});
}

inline Bytes track(const Bytes& events) { return chunk("MTrk", events); }

// End of Track after `delta` ticks (a delta below 128).
inline Bytes endOfTrack(std::uint8_t delta = 0) { return {delta, 0xFF, 0x2F, 0x00}; }

// A tempo meta event: delta (below 128) and microseconds per quarter note.
inline Bytes tempo(std::uint8_t delta, std::uint32_t us) {
  return {delta, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
          static_cast<std::uint8_t>(us)};
}

// A whole file: header, then one MTrk per body.
inline Bytes midiFile(std::uint16_t format, std::uint16_t division, std::initializer_list<Bytes> bodies) {
  Bytes out = header(format, static_cast<std::uint16_t>(bodies.size()), division);
  for (const Bytes& body : bodies) out = out + track(body);
  return out;
}

// A channel event as the tests compare it.
struct Event {
  std::uint64_t us;
  int status, data1, data2;
  bool operator==(const Event&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.us << "us " << std::hex << e.status << " " << std::dec << e.data1 << " " << e.data2 << "}";
  }
};

inline std::vector<Event> events(const smf::Song& song) {
  std::vector<Event> out;
  for (const smf::ChannelEvent& e : playOrder(song)) {
    out.push_back({e.timeUs, static_cast<int>(e.status), static_cast<int>(e.data1), static_cast<int>(e.data2)});
  }
  return out;
}

}  // namespace smftest
