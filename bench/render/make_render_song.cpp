// Writes the rendering benchmark's song: make_render_song FILE SECONDS
#include "bench/render/RenderSong.h"
#include "tools/smfgen/SmfWriter.h"

#include <cstdio>
#include <cstdlib>

// Builds the whole song in memory before saving it, and exits with 2 on bad arguments or 1 when
// saving fails.
int main(int argc, char** argv) {
  // A wrong argument count gives 0, as does text without a leading number, so one range check
  // rejects both.
  const int seconds = argc == 3 ? std::atoi(argv[2]) : 0;
  if (seconds < 1 || seconds > 24 * 3600) {
    std::fprintf(stderr, "usage: %s FILE SECONDS (1 to 86400)\n", argv[0]);
    return 2;
  }
  const auto bytes = renderbench::renderSong(seconds);
  if (!smfgen::saveFile(argv[1], bytes)) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
