// Writes a large test song for the open benchmarks:
//   make_bench_song FILE NOTES [TRACKS]         NOTES notes over TRACKS (16) tracks
//   make_bench_song --one-note-tracks FILE N    N tracks of one note each
#include "bench/open/BenchSong.h"
#include "tools/smfgen/SmfWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one-note-tracks") == 0) {
    const auto tracks = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
    if (!smfgen::saveFile(argv[2], bench::oneNoteTracks(tracks))) {
      std::fprintf(stderr, "%s: cannot write\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s FILE NOTES [TRACKS]\n       %s --one-note-tracks FILE TRACKS\n", argv[0], argv[0]);
    return 2;
  }
  const auto notes = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  const int tracks = argc == 4 ? std::atoi(argv[3]) : 16;
  if (tracks < 1 || tracks > 65535) {
    std::fprintf(stderr, "TRACKS must lie in 1..65535\n");
    return 2;
  }
  const auto bytes = bench::benchSong(notes, tracks);
  if (!smfgen::saveFile(argv[1], bytes)) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
