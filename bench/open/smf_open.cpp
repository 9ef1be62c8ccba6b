// Opens a MIDI file as the player does (read, tempo map, merge, length) and
// prints what the device would report: smf_open FILE
#include "device/control/ReadErrorNumber.h"
#include "device/smf/SongFile.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const smf::LoadResult r = smf::loadSongFile(argv[1]);
  if (!r.ok()) {
    std::fprintf(stderr, "%s: error %d at byte %zu: %s\n", argv[1], device::errorNumberOf(r.error.kind), r.error.offset,
                 r.error.reason.c_str());
    return 1;
  }
  std::printf("length_ms=%d tracks=%d events=%zu sysex=%zu\n", r.song.lengthMs(), r.song.tracks,
              static_cast<std::size_t>(r.song.channelEvents), r.song.sysex.size());
  return 0;
}
