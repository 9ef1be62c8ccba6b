#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace smf {

// Walks the events of one MTrk chunk's data, never past its end, handing
// them to a sink in batches. Damage ends the track where it begins and keeps
// every complete event before it: a chunk without End of Track, an event cut
// short, a variable-length number longer than 4 bytes, a data byte with no
// running status, a status byte where a data byte belongs, or a status that
// has no place in a file (F1-F6, F8-FE). Both passes of the reader walk a
// track with this one class, so they agree on every event.
//
// A Sink has
//   void channel(std::uint64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
//   void tempo(std::uint64_t tick, std::uint32_t usPerQuarter);  // a tempo meta event of the right length
//   void sysex(std::uint64_t tick, std::uint8_t status, std::span<const std::uint8_t> payload);  // F0 or F7
// with ticks counted from the track's start; data2 is 0 for one-byte messages.
class TrackReader {
public:
  explicit TrackReader(std::span<const std::uint8_t> data)
      : p_(data.data()), end_(data.data() + data.size()) {}

  // Reads until `limit` channel events have gone to the sink or the track
  // ends; returns how many went.
  template <class Sink>
  std::size_t read(Sink& sink, std::size_t limit) {
    // The state lives in locals while the loop runs: each event's position
    // depends on the one before, and memory round trips would lengthen that
    // chain.
    State s{p_, tick_, running_};
    const std::uint8_t* const end = end_;
    std::size_t count = 0;
    while (count < limit) {
      // Fast path for the common case, a channel event with at least 8
      // bytes left, with no branch on the length of the delta or on running
      // status. Every other case goes to the general path, which reads the
      // same bytes the same way.
      if (end - s.p >= 8) [[likely]] {
        // All of it comes out of one 8-byte word: delta (1-4 bytes), status
        // (or none), 1 or 2 data bytes.
        std::uint64_t w = 0;
        std::memcpy(&w, s.p, sizeof w);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);  // byte i at bits 8i
        const std::uint64_t stops = ~w & 0x80808080u;  // bytes that can end the delta
        const int length = (std::countr_zero(stops) >> 3) + 1;  // 1..4, above 4 when the delta is too long
        const int at = std::min(length, 4);
        const auto byte = [w](int i) { return static_cast<std::uint8_t>(w >> (8 * i)); };
        const std::uint32_t delta = ((byte(0) & 0x7Fu) << 21 | (byte(1) & 0x7Fu) << 14 | (byte(2) & 0x7Fu) << 7 |
                                     (byte(3) & 0x7Fu)) >> (7 * (4 - at));
        const std::uint8_t first = byte(at);
        const bool explicitStatus = first >= 0x80;
        const std::uint8_t status = explicitStatus ? first : s.running;
        const int dataAt = at + explicitStatus;
        const bool twoBytes = (status & 0xE0) != 0xC0;  // Cn and Dn carry one byte
        const std::uint8_t d1 = byte(dataAt);
        const std::uint8_t d2 = twoBytes ? byte(dataAt + 1) : 0;
        if (length <= 4 && status >= 0x80 && status < 0xF0 && !((d1 | d2) & 0x80)) [[likely]] {
          s.p += dataAt + 1 + twoBytes;
          s.running = status;
          s.tick += delta;
          sink.channel(s.tick, status, d1, d2);
          ++count;
          continue;
        }
      }
      if (s.p == end) break;
      const Step step = general(s, end, sink);
      s = step.state;
      if (step.ended) {
        s.p = end;
        break;
      }
      count += step.channel;
    }
    p_ = s.p;
    tick_ = s.tick;
    running_ = s.running;
    return count;
  }

  bool ended() const { return p_ == end_; }
  // Ticks of the last complete event.
  std::uint64_t tick() const { return tick_; }

private:
  struct State {
    const std::uint8_t* p;
    std::uint64_t tick;
    std::uint8_t running;
  };
  struct Step {
    State state;
    bool channel;  // a channel event went to the sink
    bool ended;    // the track ends here
  };

  // One event of any kind, or the end of the track.
  template <class Sink>
  [[gnu::noinline]] static Step general(State s, const std::uint8_t* end, Sink& sink) {
    const Step stop{s, false, true};
    std::uint32_t delta = 0;
    if (!readVarLen(s.p, end, delta) || s.p == end) return stop;

    std::uint8_t status = *s.p;
    if (status < 0x80) {
      if (s.running == 0) return stop;
      status = s.running;
    } else {
      ++s.p;
    }

    if (status < 0xF0) {
      const std::ptrdiff_t size = (status & 0xE0) == 0xC0 ? 1 : 2;
      if (end - s.p < size) return stop;
      const std::uint8_t d1 = s.p[0];
      const std::uint8_t d2 = size == 2 ? s.p[1] : 0;
      if ((d1 | d2) & 0x80) return stop;
      s.p += size;
      s.running = status;
      s.tick += delta;
      sink.channel(s.tick, status, d1, d2);
      return {s, true, false};
    }

    if (status == 0xFF) {
      if (s.p == end) return stop;
      const std::uint8_t type = *s.p++;
      std::uint32_t length = 0;
      if (!readVarLen(s.p, end, length) || static_cast<std::size_t>(end - s.p) < length) return stop;
      const std::uint8_t* body = s.p;
      s.p += length;
      s.tick += delta;
      if (type == 0x2F && length == 0) return {s, false, true};  // bytes after End of Track are not part of the track
      if (type == 0x51 && length == 3) {
        sink.tempo(s.tick, std::uint32_t{body[0]} << 16 | std::uint32_t{body[1]} << 8 | body[2]);
      }
      return {s, false, false};
    }

    if (status == 0xF0 || status == 0xF7) {
      std::uint32_t length = 0;
      if (!readVarLen(s.p, end, length) || static_cast<std::size_t>(end - s.p) < length) return stop;
      const std::span<const std::uint8_t> payload{s.p, length};
      s.p += length;
      s.running = 0;
      s.tick += delta;
      sink.sysex(s.tick, status, payload);
      return {s, false, false};
    }

    return stop;
  }

  // At most 4 bytes, 28 bits; false if the data ends first or a fifth byte
  // would be needed.
  static bool readVarLen(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p == end) return false;
      const std::uint8_t b = *p++;
      value = value << 7 | (b & 0x7Fu);
      if (b < 0x80) return true;
    }
    return false;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t tick_ = 0;
  std::uint8_t running_ = 0;
};

}  // namespace smf
