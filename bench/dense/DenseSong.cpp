#include "bench/dense/DenseSong.h"

#include "tools/smfgen/SmfWriter.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

namespace densebench {

namespace {

// 0.1 ms ticks at the default tempo of 500,000 us a quarter note.
constexpr std::uint16_t kDivision = 5000;
// MThd with its length and six bytes of body.
constexpr std::size_t kHeaderBytes = 14;

// A fixed pseudo-random walk for each track, the same at every run.
class Noise {
public:
  explicit Noise(int track) : state_(12345u + static_cast<std::uint32_t>(track) * 7919u) {}
  int next(int range) {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ >> 16) % static_cast<std::uint32_t>(range));
  }

private:
  std::uint32_t state_;
};

// Writes a format 1 file whose tracks `makeTrack` gives one at a time.
bool writeTracks(const std::filesystem::path& path, const std::function<smfgen::TrackWriter(int)>& makeTrack) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto put = [&out](const std::vector<std::uint8_t>& bytes, std::size_t from) {
    out.write(reinterpret_cast<const char*>(bytes.data() + from), static_cast<std::streamsize>(bytes.size() - from));
  };
  // The header of a file with kTracks tracks, taken from one with empty tracks.
  const std::vector<std::uint8_t> empty = smfgen::writeSmf(std::vector<smfgen::TrackWriter>(kTracks), 1, kDivision);
  out.write(reinterpret_cast<const char*>(empty.data()), kHeaderBytes);
  for (int track = 0; track < kTracks && out; ++track) {
    const smfgen::TrackWriter writer = makeTrack(track);
    put(smfgen::writeSmf({&writer, 1}, 1, kDivision), kHeaderBytes);
  }
  return static_cast<bool>(out.flush());
}

// Chords from tick `from` to `to`, `count` of them evenly spaced, each held
// until the next begins.
void chords(smfgen::TrackWriter& track, Noise& noise, int channel, std::uint64_t from, std::uint64_t to,
            std::uint64_t count) {
  constexpr int kShape[kChordNotes] = {0, 3, 7, 10, 12, 15, 19, 22};
  const std::uint64_t span = to - from;
  for (std::uint64_t chord = 0; chord < count; ++chord) {
    const std::uint64_t start = from + chord * span / count;
    const std::uint64_t end = from + (chord + 1) * span / count;
    const int root = 21 + noise.next(64);  // the chord's top stays within the piano's 108
    for (int interval : kShape) track.note(start, end - start, channel, root + interval, 40 + noise.next(88));
  }
}

}  // namespace

std::uint64_t writeDenseSong(const std::filesystem::path& path, std::uint64_t notes, int seconds) {
  const std::uint64_t perTrack = std::max<std::uint64_t>(1, notes / (kTracks * kChordNotes));
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
  if (seconds < 1 || perTrack > ticks) throw std::invalid_argument("chords closer than 0.1 ms");
  const bool written = writeTracks(path, [&](int track) {
    smfgen::TrackWriter writer;
    Noise noise(track);
    writer.programChange(0, track, 0);
    chords(writer, noise, track, 0, ticks, perTrack);
    return writer;
  });
  return written ? perTrack * kTracks * kChordNotes : 0;
}

std::uint64_t writeInstantSong(const std::filesystem::path& path, std::uint64_t notes) {
  constexpr std::uint64_t kEnd = kInstantSongSeconds * kTicksPerSecond;
  constexpr std::uint64_t kInstant = kInstantAtSeconds * kTicksPerSecond;
  constexpr std::uint64_t kHeld = kTicksPerSecond * 4 / 10;
  constexpr std::uint64_t kChordsPerTrack = kInstantSongSeconds * 4;
  const bool written = writeTracks(path, [&](int track) {
    smfgen::TrackWriter writer;
    Noise noise(track);
    writer.programChange(0, track, 0);
    chords(writer, noise, track, 0, kEnd, kChordsPerTrack);
    // The instant's notes go round the tracks; each track's share climbs the
    // piano's keys over and over, at every loudness.
    for (std::uint64_t i = static_cast<std::uint64_t>(track); i < notes; i += kTracks) {
      const std::uint64_t nth = i / kTracks;
      writer.note(kInstant, kHeld, track, 21 + static_cast<int>(nth % 88), 1 + static_cast<int>(nth * 37 % 127));
    }
    return writer;
  });
  return written ? notes + kChordsPerTrack * kTracks * kChordNotes : 0;
}

}  // namespace densebench
