#include "bench/render/RenderSong.h"

#include "tools/smfgen/SmfWriter.h"

namespace renderbench {

std::vector<std::uint8_t> renderSong(int seconds) {
  constexpr std::uint64_t kBeat = 480;      // ticks a quarter note, 500 ms at the default tempo
  constexpr std::uint64_t kSixteenth = kBeat / 4;
  const std::uint64_t beats = static_cast<std::uint64_t>(seconds) * 2;
  std::vector<smfgen::TrackWriter> tracks(16);
  std::uint32_t noise = 12345;  // a fixed pseudo-random walk, the same at every run
  auto next = [&noise](int range) {
    noise = noise * 1103515245u + 12345u;
    return static_cast<int>((noise >> 16) % static_cast<std::uint32_t>(range));
  };
  for (int channel = 0; channel < 16; ++channel) {
    smfgen::TrackWriter& track = tracks[static_cast<std::size_t>(channel)];
    const bool drums = channel == 9;
    if (!drums) track.programChange(0, channel, (channel * 8 + 1) % 128);
    track.controller(0, channel, 10, (channel * 17) % 128);  // spread across the stereo field
    for (std::uint64_t beat = 0; beat < beats; ++beat) {
      const std::uint64_t at = beat * kBeat;
      if (drums) {
        track.note(at, kSixteenth, 9, beat % 2 == 0 ? 36 : 38, 110);
        for (int i = 0; i < 4; ++i) track.note(at + i * kSixteenth, kSixteenth / 2, 9, 42, 70 + next(40));
        continue;
      }
      const int root = 36 + (channel % 5) * 7 + next(12);
      if (channel % 3 == 0) {
        // Chords held for two beats.
        if (beat % 2 == 0)
          for (int interval : {0, 4, 7, 12}) track.note(at, 2 * kBeat, channel, root + interval, 60 + next(40));
      } else {
        // Runs of sixteenths that overlap by half their length.
        for (int i = 0; i < 4; ++i)
          track.note(at + i * kSixteenth, kSixteenth + kSixteenth / 2, channel, root + next(24), 50 + next(60));
      }
      for (int i = 0; i < 4; ++i) {
        const std::uint64_t tick = at + i * kSixteenth;
        track.controller(tick, channel, channel % 2 == 0 ? 1 : 11, 40 + next(80));
        if (channel % 4 == 1) track.controller(tick, channel, 74, 30 + next(90));
      }
    }
    track.endAt(beats * kBeat);
  }
  return smfgen::writeSmf(tracks);
}

}  // namespace renderbench
