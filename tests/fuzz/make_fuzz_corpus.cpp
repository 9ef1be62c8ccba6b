// make_fuzz_corpus FOLDER
//
// Writes the damaged-file corpus into FOLDER, after removing the .mid files
// it holds: the cases that the reader's own test tables do not show, the
// inputs the fuzzer once failed on, and one sound song of each structure the
// reader knows, as the fuzzers' seeds. Files named not-midi-* are not MIDI
// files; every other one opens.

#include "tests/smf/SmfBytes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace smftest;
namespace fs = std::filesystem;

// `chunk` with its length field saying `length`, whatever its body holds.
Bytes saying(Bytes chunk, std::uint32_t length) {
  const Bytes field = bigEndian32(length);
  std::copy(field.begin(), field.end(), chunk.begin() + 4);
  return chunk;
}

Bytes rmid(const Bytes& smfBytes, const Bytes& before = {}) {
  const Bytes body = text("RMID") + before + text("data") +
                     littleEndian32(static_cast<std::uint32_t>(smfBytes.size())) + smfBytes;
  return text("RIFF") + littleEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

Bytes times(int count, const Bytes& bytes) {
  Bytes out;
  for (int i = 0; i < count; ++i) out = out + bytes;
  return out;
}

// A note of 96 ticks.
const Bytes kNote = {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00};
// A program, then a chord of three notes held for 480 ticks, ended in running status.
const Bytes kChord = {0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64, 0x00, 0x43,
                      0x64, 0x83, 0x60, 0x3C, 0x00, 0x00, 0x40, 0x00, 0x00, 0x43, 0x00};
const Bytes kSong = header(1, 2) + track(tempo(0, 500000) + endOfTrack()) + track(kChord + endOfTrack());

struct CorpusFile {
  const char* name;
  Bytes bytes;
};

std::vector<CorpusFile> corpus() {
  return {
      // Sound songs, seeds for the fuzzers.
      {"format0.mid", header(0, 1) + track(kChord + endOfTrack())},
      {"format1-tempo-change.mid",
       header(1, 2) + track(tempo(0, 500000) + tempo(0x60, 250000) + endOfTrack()) + track(kChord + endOfTrack())},
      {"format2.mid", header(2, 2) + track(kNote + endOfTrack()) + track(tempo(0, 1000000) + kNote + endOfTrack())},
      {"smpte-25-40.mid", header(0, 1, 0xE728) + track(kNote + endOfTrack())},
      {"rmid.mid", rmid(kSong, text("DISP") + littleEndian32(3) + text("abc") + Bytes{0x00})},
      {"two-songs.mid", kSong + kSong},
      {"sysex-packets.mid", header(0, 1) + track(Bytes{0x00, 0xF0, 0x02, 0x43, 0x12, 0x10, 0xF7, 0x02, 0x00, 0x43,
                                                       0x10, 0xF7, 0x02, 0x00, 0xF7, 0x00, 0xF7, 0x01, 0xFA} +
                                                 endOfTrack())},
      {"running-status-across-meta.mid",
       header(0, 1) + track(Bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x00, 0x3E, 0x64} +
                            endOfTrack())},
      // Lengths that lie: the bytes after a chunk's end are read as chunks.
      {"track-length-zero.mid",
       header(1, 2) + saying(track(kChord + endOfTrack()), 0) + track(kNote + endOfTrack())},
      {"track-length-short.mid", header(0, 1) + saying(track(kChord + endOfTrack()), 5)},
      {"header-length-short.mid", saying(header(1, 1), 2) + track(kNote + endOfTrack())},
      {"header-count-wrong.mid", header(1, 9) + track(kNote + endOfTrack())},
      {"rmid-chunk-size-huge.mid", text("RIFF") + littleEndian32(0xFFFFFFFF) + text("RMIDdata") +
                                       littleEndian32(0xFFFFFFF0) + kSong},
      {"rmid-chunk-size-short.mid", text("RIFF") + littleEndian32(0xFFFFFFFF) + text("RMIDdata") +
                                        littleEndian32(4) + kSong},
      // Lengths inside a track near the largest a variable-length number holds.
      {"meta-length-huge.mid",
       header(0, 1) + track(kNote + Bytes{0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 0x41} + endOfTrack())},
      {"sysex-length-huge.mid",
       header(0, 1) + track(kNote + Bytes{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01} + endOfTrack())},
      // Values no song should hold.
      {"tempo-zero.mid", header(0, 1) + track(tempo(0, 0) + kNote + endOfTrack())},
      {"format-seven.mid", header(7, 2) + track(kNote + endOfTrack()) + track(kNote + endOfTrack())},
      {"empty-tracks.mid", header(1, 40) + times(20, track({})) + times(20, track(endOfTrack()))},
      // Once read past its end: a RIFF header cut inside its size.
      {"not-midi-riff-cut-short.mid", text("RIFF") + Bytes{0x04} + text("VE")},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code error;
  fs::create_directories(folder, error);
  // A file dropped from the corpus must not linger from an earlier build.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".mid") stale.push_back(it->path());
  for (const fs::path& path : stale)
    if (!error) fs::remove(path, error);
  if (error) {
    std::fprintf(stderr, "make_fuzz_corpus: %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  for (const CorpusFile& file : corpus()) {
    std::ofstream out(folder / file.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", (folder / file.name).c_str());
      return 1;
    }
  }
  return 0;
}
