/*
 * Builds MIDI files in memory for the open benchmarks. benchSong collects events in one
 * TrackWriter per track and leaves the encoding to writeSmf. oneNoteTracks lays out the header and
 * track bytes by hand, so its header can say 65535 whatever number of tracks follows.
 */
#include "bench/open/BenchSong.h"

#include "tools/smfgen/SmfWriter.h"

namespace bench {

// `tracks` must be at least 1: it is a divisor, and the first writer also takes the tempo changes.
std::vector<std::uint8_t> benchSong(std::size_t notes, int tracks) {
  constexpr std::uint64_t kQuarter = 480;
  std::vector<smfgen::TrackWriter> writers(static_cast<std::size_t>(tracks));
  std::uint32_t seed = 12345;
  const auto random = [&seed](std::uint32_t range) {
    seed = seed * 1664525u + 1013904223u;  // a plain LCG: fixed output for fixed arguments
    return (seed >> 8) % range;
  };
  for (int t = 0; t < tracks; ++t) {
    smfgen::TrackWriter& track = writers[static_cast<std::size_t>(t)];
    const int channel = t % 16;
    if (channel != 9) track.programChange(0, channel, static_cast<int>(random(128)));
    // The remainder goes to the first tracks: 10 notes over 4 tracks give 3, 3, 2 and 2.
    const std::size_t count = notes / static_cast<std::size_t>(tracks) + (static_cast<std::size_t>(t) < notes % static_cast<std::size_t>(tracks) ? 1 : 0);
    std::uint64_t tick = 0;
    for (std::size_t n = 0; n < count; ++n) {
      tick += kQuarter / 4 * random(3);  // chords, sixteenths and eighths
      track.note(tick, kQuarter / 8 * (1 + random(8)), channel, 36 + static_cast<int>(random(60)),
                 40 + static_cast<int>(random(80)));
      if (n % 64 == 0) track.controller(tick, channel, 1, static_cast<int>(random(128)));
    }
  }
  // A tempo change every four bars over the first track's span.
  smfgen::TrackWriter& conductor = writers.front();
  // A step averages 120 ticks, a sixteenth, so this estimates where the notes end: 1,000,000 over
  // 16 tracks give 7,500,000 ticks.
  const std::uint64_t span = notes / static_cast<std::size_t>(tracks) * kQuarter / 4;
  for (std::uint64_t tick = 0; tick <= span; tick += 16 * kQuarter) {
    conductor.tempo(tick, 400000 + 10000 * random(20));
  }
  return smfgen::writeSmf(writers);
}

std::vector<std::uint8_t> oneNoteTracks(std::size_t tracks) {
  constexpr std::uint32_t kQuarter = 480;
  std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0xFF, 0xFF, 480 >> 8, 480 & 0xFF};
  for (std::size_t i = 0; i < tracks; ++i) {
    const std::uint32_t start = static_cast<std::uint32_t>(i % 1000) * kQuarter;  // below 2^21: three bytes
    const auto channel = static_cast<std::uint8_t>(i % 16);
    const auto key = static_cast<std::uint8_t>(36 + i % 60);
    // Padding the start to three bytes (480 becomes 80 83 60) keeps each body at 14 bytes, so one
    // byte holds its length below. The note's end, 480 ticks on (83 60), is a note-on of velocity
    // 0 under running status.
    const std::uint8_t body[] = {
        static_cast<std::uint8_t>(0x80 | (start >> 14)), static_cast<std::uint8_t>(0x80 | ((start >> 7) & 0x7F)),
        static_cast<std::uint8_t>(start & 0x7F), static_cast<std::uint8_t>(0x90 | channel), key, 100,  // note-on
        0x83, 0x60, key, 0,                                                                           // its end
        0x00, 0xFF, 0x2F, 0x00};                                                                      // End of Track
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(sizeof body)});
    out.insert(out.end(), std::begin(body), std::end(body));
  }
  return out;
}

}  // namespace bench
