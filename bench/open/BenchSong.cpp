#include "bench/open/BenchSong.h"

#include "tools/smfgen/SmfWriter.h"

namespace bench {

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
  const std::uint64_t span = notes / static_cast<std::size_t>(tracks) * kQuarter / 4;
  for (std::uint64_t tick = 0; tick <= span; tick += 16 * kQuarter) {
    conductor.tempo(tick, 400000 + 10000 * random(20));
  }
  return smfgen::writeSmf(writers);
}

}  // namespace bench
