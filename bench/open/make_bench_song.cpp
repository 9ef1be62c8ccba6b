// Writes a large test song for the open benchmarks: make_bench_song FILE NOTES [TRACKS]
#include "bench/open/BenchSong.h"
#include "tools/smfgen/SmfWriter.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s FILE NOTES [TRACKS]\n", argv[0]);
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
