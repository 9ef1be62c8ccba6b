#pragma once

#include "device/smf/NoteRuns.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// A sink that does nothing with notes (8n, 9n) says so with
//   static constexpr bool kIgnoresNotes = true;
// and the reader then walks runs of notes without handing them over.
template <class Sink>
concept IgnoresNotes = Sink::kIgnoresNotes;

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
#if defined(SMF_BULK_NOTES)
    [[maybe_unused]] const bool bulk = IgnoresNotes<Sink> && bulkNotesEnabled();
#endif
    while (count < limit) {
#if defined(SMF_BULK_NOTES)
      if constexpr (IgnoresNotes<Sink>) {
        if (bulk) {
          readNoteRuns(s, end, sink, limit, count);
          if (count == limit || s.p == end) break;
        }
      }
#endif
      if (end - s.p >= kWindow && readWindow(s, sink, limit, count)) [[likely]]
        continue;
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
  // Where the next event begins, and the status in force for it (0 for none).
  const std::uint8_t* position() const { return p_; }
  std::uint8_t runningStatus() const { return running_; }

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

  // The bytes the fast path looks at together, one bit per byte in each
  // mask: which of them have their top bit set (continue a number, or are a
  // status byte), which could be the status of a message with one data byte
  // (Cn, Dn), of a channel message other than a note (An-En), or of a meta or
  // system message (Fn).
  static constexpr std::ptrdiff_t kWindow = 64;
  static constexpr std::ptrdiff_t kPrefetchAhead = 4096;
  struct Window {
    std::uint64_t high;
    std::uint64_t oneByteStatus;
    std::uint64_t notNoteStatus;
    std::uint64_t systemStatus;
  };

  static Window window(const std::uint8_t* p) {
    // The file's pages come from memory, not the cache: asked for well ahead,
    // as the processor's own prefetch stops at the end of each page.
    __builtin_prefetch(p + kPrefetchAhead);
    Window w{0, 0, 0, 0};
#if defined(__SSE2__)
    const auto bits = [](__m128i bytes, int k) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(bytes))} << (16 * k);
    };
    const auto every = [](int byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      // 80-FF become 00-7F, signed, and the data bytes negative: compares in range.
      const __m128i status = _mm_xor_si128(bytes, every(0x80));
      const __m128i system = _mm_cmpgt_epi8(status, every(0x6F));
      w.high |= bits(bytes, k);
      w.oneByteStatus |= bits(_mm_cmpeq_epi8(_mm_and_si128(bytes, every(0xE0)), every(0xC0)), k);
      w.notNoteStatus |= bits(_mm_andnot_si128(system, _mm_cmpgt_epi8(status, every(0x1F))), k);
      w.systemStatus |= bits(system, k);
    }
#else
    const auto bit = [](bool set, int k) { return static_cast<std::uint64_t>(set) << k; };
    for (int k = 0; k < kWindow; ++k) {
      w.high |= bit(p[k] >= 0x80, k);
      w.oneByteStatus |= bit((p[k] & 0xE0) == 0xC0, k);
      w.notNoteStatus |= bit(p[k] >= 0xA0 && p[k] < 0xF0, k);
      w.systemStatus |= bit(p[k] >= 0xF0, k);
    }
#endif
    return w;
  }

  // The channel events that lie wholly in the window at s.p, found from its
  // bit masks: no branch on a byte's value (explicit or running status, one
  // or two data bytes, the delta's length), and the next event's place comes
  // from registers alone, not from a byte loaded from memory. Stops at the
  // window's end or the limit (true), or at an event only the general path
  // takes (false, s.p at that event).
  template <class Sink>
  static bool readWindow(State& s, Sink& sink, std::size_t limit, std::size_t& count) {
    // An event here has at most 4 + 1 + 2 bytes.
    constexpr std::size_t kLastStart = kWindow - 7;
    const Window w = window(s.p);
    const std::uint8_t* const p = s.p;
    std::uint64_t tick = s.tick;
    std::uint8_t running = s.running;
    // Whether the status in force has one data byte, kept from the masks so
    // that no loaded byte lies on the chain from one event to the next.
    std::uint64_t runningOneByte = (running & 0xE0) == 0xC0;
    std::size_t n = count;
    std::size_t i = 0;
    bool done = true;
    if constexpr (IgnoresNotes<Sink>) {
      if (w.notNoteStatus == 0 && (running & 0xE0) == 0x80) return readNotes(s, w, limit, count);
    }
    while (i <= kLastStart && n < limit) {
      const int continued = std::countr_one(w.high >> i);  // bytes of the delta before its last
      if (continued > 3) [[unlikely]] {
        done = false;
        break;
      }
      const std::size_t at = i + static_cast<std::size_t>(continued) + 1;
      const std::uint64_t explicitStatus = (w.high >> at) & 1;
      const std::uint64_t oneByte = ((((w.oneByteStatus >> at) & 1) ^ runningOneByte) & explicitStatus) ^ runningOneByte;
      const std::size_t data = at + explicitStatus;
      const auto explicitMask = static_cast<std::uint8_t>(0 - explicitStatus);
      const auto status = static_cast<std::uint8_t>((p[at] & explicitMask) | (running & ~explicitMask));
      const bool dataHigh = ((w.high >> data) & (3 >> oneByte)) != 0;
      if (status < 0x80 || status >= 0xF0 || dataHigh) [[unlikely]] {
        done = false;
        break;
      }
      const std::uint8_t d1 = p[data];
      const auto d2 = static_cast<std::uint8_t>(p[data + 1] & static_cast<std::uint8_t>(oneByte - 1));
      tick += varLenAt(p + i, continued + 1);
      running = status;
      runningOneByte = oneByte;
      sink.channel(tick, status, d1, d2);
      ++n;
      i = data + 2 - oneByte;
    }
    s.p = p + i;
    s.tick = tick;
    s.running = running;
    count = n;
    return done;
  }

  // readWindow where every event of the window is a note (no byte there
  // could be another channel status) and the sink does nothing with notes:
  // only the places, the count and the ticks are kept.
  static bool readNotes(State& s, const Window& w, std::size_t limit, std::size_t& count) {
    constexpr std::size_t kLastStart = kWindow - 7;
    const std::uint8_t* const p = s.p;
    std::uint64_t tick = s.tick;
    std::size_t lastStatus = kWindow;  // none in this window
    std::size_t n = count;
    std::size_t i = 0;
    bool done = true;
    while (i <= kLastStart && n < limit) {
      const int continued = std::countr_one(w.high >> i);
      if (continued > 3) [[unlikely]] {
        done = false;
        break;
      }
      const std::size_t at = i + static_cast<std::size_t>(continued) + 1;
      const std::uint64_t explicitStatus = (w.high >> at) & 1;
      const std::size_t data = at + explicitStatus;
      if ((((w.systemStatus >> at) & explicitStatus) | ((w.high >> data) & 3)) != 0) [[unlikely]] {
        done = false;
        break;
      }
      tick += varLenAt(p + i, continued + 1);
      lastStatus = explicitStatus ? at : lastStatus;
      ++n;
      i = data + 2;
    }
    if (lastStatus != kWindow) s.running = p[lastStatus];
    s.p = p + i;
    s.tick = tick;
    count = n;
    return done;
  }

#if defined(SMF_BULK_NOTES)
  // Runs of notes in bulk (NoteRuns.h), and the events between them one at a
  // time; returns at the limit, at the track's end, where fewer than a
  // window's bytes are left, or at two events in a row that a run does not
  // take, which the windows of readWindow then read faster.
  template <class Sink>
  SMF_BULK_NOTES_TARGET static void readNoteRuns(State& s, const std::uint8_t* end, Sink& sink, std::size_t limit,
                                                 std::size_t& count) {
    bool afterOther = false;
    while (count < limit && end - s.p >= kWindow) {
      const std::uint8_t* const base = s.p;
      const bulk::Window w = bulk::window(base);
      std::ptrdiff_t at = 0;
      while (at < kWindow) {
        const bulk::Run run = bulk::noteRun(w, base, static_cast<unsigned>(at), s.running, limit - count);
        count += run.events;
        s.tick += run.ticks;
        s.running = run.running;
        at = run.next;
        if (count == limit || !run.blocked) break;
        if (run.events != 0) {
          afterOther = false;
        } else if (afterOther) {
          s.p = base + at;
          return;
        }
        const Step step = general({base + at, s.tick, s.running}, end, sink);
        if (step.ended) {
          s = step.state;
          s.p = end;
          return;
        }
        s.tick = step.state.tick;
        s.running = step.state.running;
        count += step.channel;
        afterOther = true;
        at = step.state.p - base;
        if (count == limit) break;
      }
      s.p = base + at;
    }
  }
#endif

  // The value of the number of `length` bytes (1-4) at p; reads 4 bytes.
  static std::uint32_t varLenAt(const std::uint8_t* p, int length) {
    const std::uint32_t all = (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | (p[3] & 0x7Fu);
    return all >> (7 * (4 - length));
  }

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
