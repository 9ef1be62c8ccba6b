#pragma once

// Runs of notes read in bulk, for a pass that only counts and times them.
//
// Where a stretch of a track holds nothing but notes, every event has exactly
// three bytes below 0x80 (the last byte of its delta and its two data bytes),
// and every byte from 0x80 up is either its status (8n, 9n), right after the
// delta, or a leading byte of the delta. So the places of all the events in 64
// bytes follow from the mask of the low bytes alone: every third low byte,
// picked out with BMI2's pdep, ends an event. The high bytes are then checked
// against those places, the events counted with popcount and their deltas
// summed with AVX2, with no chain from one event to the next.
//
// x86-64 only, chosen at run time; not on AMD processors before Zen 3, where
// pdep is microcoded and slower than reading the events one by one.

#include <cstddef>
#include <cstdint>

namespace smf {

// Whether this processor can read runs of notes in bulk.
bool bulkNotesSupported();
// Whether the reader does so now: where supported, unless turned off, as the
// tests do to cover the other way on any machine.
bool bulkNotesEnabled();
void enableBulkNotes(bool on);

}  // namespace smf

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SMF_BULK_NOTES 1
#define SMF_BULK_NOTES_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

#include <immintrin.h>

namespace smf::bulk {

#define SMF_BULK_NOTES_INLINE SMF_BULK_NOTES_TARGET __attribute__((always_inline)) inline

constexpr unsigned kWindow = 64;

// 64 bytes of a track and two masks of them, one bit a byte.
struct Window {
  __m256i first, second;  // the bytes
  std::uint64_t high;     // 80-FF
  std::uint64_t other;    // A0-FF: never a note's status, and rarely a delta's leading byte
};

SMF_BULK_NOTES_INLINE std::uint64_t bitsOf(__m256i bytes, int half) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes))} << (32 * half);
}

SMF_BULK_NOTES_INLINE Window window(const std::uint8_t* p) {
  // The file's pages come from memory, not the cache: asked for well ahead,
  // as the processor's own prefetch stops at the end of each page.
  __builtin_prefetch(p + 4096);
  Window w;
  w.first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  w.second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i a0 = _mm256_set1_epi8(static_cast<char>(0xA0));
  w.high = bitsOf(w.first, 0) | bitsOf(w.second, 1);
  // A0-FF: the bytes that an unsigned maximum with A0 leaves as they are.
  w.other = bitsOf(_mm256_cmpeq_epi8(_mm256_max_epu8(w.first, a0), w.first), 0) |
            bitsOf(_mm256_cmpeq_epi8(_mm256_max_epu8(w.second, a0), w.second), 1);
  return w;
}

// The sums of the bytes at the places `mask` marks, in four 64-bit lanes.
SMF_BULK_NOTES_INLINE __m256i sumsAt(__m256i bytes, std::uint32_t mask) {
  // Byte k of the 32 takes bit k of the mask: each takes its mask byte, then
  // its own bit of it.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  const __m256i marked = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)), spread);
  const __m256i selected = _mm256_cmpeq_epi8(_mm256_and_si256(marked, bit), bit);
  return _mm256_sad_epu8(_mm256_and_si256(bytes, selected), _mm256_setzero_si256());
}

SMF_BULK_NOTES_INLINE __m256i sumsAt(const Window& w, std::uint64_t mask) {
  return _mm256_add_epi64(sumsAt(w.first, static_cast<std::uint32_t>(mask)),
                          sumsAt(w.second, static_cast<std::uint32_t>(mask >> 32)));
}

SMF_BULK_NOTES_INLINE std::uint64_t total(__m256i lanes) {
  const __m128i pairs = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(pairs, _mm_unpackhi_epi64(pairs, pairs))));
}

// What a run of notes added: its events and the sum of their deltas, where
// the next event begins (a place in the window, or 64 past its end), the
// status in force after it, and whether the next event is one that a run
// does not take (else it crosses the window's end).
struct Run {
  std::size_t events;
  std::uint64_t ticks;
  unsigned next;
  std::uint8_t running;
  bool blocked;
};

// The notes from place `from` (below 64) of the window, at most `room` (at
// least 1) of them, up to the first byte from A0 or the first event that is
// not a note, or is damaged, or does not end within the window.
SMF_BULK_NOTES_INLINE Run noteRun(const Window& w, const std::uint8_t* bytes, unsigned from, std::uint8_t running,
                                  std::size_t room) {
  constexpr std::uint64_t kEveryThird = 0x9249249249249249;  // bits 0, 3, 6, ..., 63
  const std::uint64_t ahead = ~std::uint64_t{0} << from;
  const std::uint64_t others = w.other & ahead;
  const std::uint64_t stretch = ahead & (_blsi_u64(others) - 1);  // up to the first A0-FF byte
  const std::uint64_t low = ~w.high & stretch;
  Run run{0, 0, from, running, others != 0};

  // Low bytes 3k, 3k+1 and 3k+2 from `from` are event k's delta end and data.
  std::uint64_t ends = _pdep_u64(kEveryThird << 2, low);
  if (static_cast<std::size_t>(_mm_popcnt_u64(ends)) > room)
    ends &= (_pdep_u64(std::uint64_t{1} << (room - 1), ends) << 1) - 1;
  if (ends == 0) {
    run.blocked |= from == 0;  // an event longer than a window is no note
    return run;
  }
  std::uint64_t upTo = ~std::uint64_t{0} >> __builtin_clzll(ends);
  std::uint64_t deltaEnds = _pdep_u64(kEveryThird, low) & upTo;
  const std::uint64_t firstData = _pdep_u64(kEveryThird << 1, low) & upTo;
  const std::uint64_t high = w.high & stretch & upTo;
  std::uint64_t statuses = high & (deltaEnds << 1);
  std::uint64_t leading = high ^ statuses;  // leading bytes of deltas, if the events are sound

  // Each bit marks a byte of the event that breaks the run: data bytes apart,
  // a high byte between a delta and its data other than one status, a delta
  // of five bytes or more, no status for the first event.
  const std::uint64_t leadingEnds = leading & ~(leading >> 1);
  const bool runningNote = (running & 0xE0) == 0x80;
  const std::uint64_t broken = ((firstData << 1) ^ ends) | ((leadingEnds << 1) & ~deltaEnds) |
                               (leading & (leading >> 1) & (leading >> 2) & (leading >> 3)) |
                               ((_blsi_u64(deltaEnds) << 1) & ~statuses & (runningNote ? 0 : ~std::uint64_t{0}));
  if (broken != 0) {
    run.blocked = true;
    ends &= _blsi_u64(broken) - 1;
    if (ends == 0) return run;
    upTo = ~std::uint64_t{0} >> __builtin_clzll(ends);
    deltaEnds &= upTo;
    statuses &= upTo;
    leading &= upTo;
  }

  // A delta's value: its last byte, and 7 bits more of each leading byte
  // before it (80-9F here: the byte less 0x80).
  const std::uint64_t lead1 = leading & (deltaEnds >> 1);
  const std::uint64_t lead2 = leading & (lead1 >> 1);
  const std::uint64_t lead3 = leading & (lead2 >> 1);
  __m256i sums = _mm256_add_epi64(sumsAt(w, deltaEnds), _mm256_slli_epi64(sumsAt(w, lead1), 7));
  std::uint64_t offset = static_cast<std::uint64_t>(_mm_popcnt_u64(lead1)) << 14;
  if ((lead2 | lead3) != 0) [[unlikely]] {
    sums = _mm256_add_epi64(sums, _mm256_add_epi64(_mm256_slli_epi64(sumsAt(w, lead2), 14),
                                                   _mm256_slli_epi64(sumsAt(w, lead3), 21)));
    offset += (static_cast<std::uint64_t>(_mm_popcnt_u64(lead2)) << 21) +
              (static_cast<std::uint64_t>(_mm_popcnt_u64(lead3)) << 28);
  }
  run.events = static_cast<std::size_t>(_mm_popcnt_u64(ends));
  run.ticks = total(sums) - offset;
  run.next = 64 - static_cast<unsigned>(__builtin_clzll(ends));
  if (statuses != 0) run.running = bytes[63 - __builtin_clzll(statuses)];
  return run;
}

}  // namespace smf::bulk

#endif
