// Writes the demo songs into the folder given as the only argument.
#include "tools/smfgen/DemoSongs.h"
#include "tools/smfgen/SmfWriter.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const smfgen::DemoSong& song : smfgen::demoSongs()) {
    const std::filesystem::path path = folder / song.fileName;
    if (!smfgen::saveFile(path, song.bytes)) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
