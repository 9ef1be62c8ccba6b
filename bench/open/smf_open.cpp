// Opens a MIDI file as the player does (the read, the counting pass, the
// tempo maps, the chase index and the event stream ready at the start) and
// prints what the device would report: smf_open FILE
#include "device/control/ReadErrorNumber.h"
#include "device/engine/Sequencer.h"
#include "device/smf/SongFile.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  smf::LoadResult r = smf::loadSongFile(argv[1]);
  if (!r.ok()) {
    std::fprintf(stderr, "%s: error %d at byte %zu: %s\n", argv[1], device::errorNumberOf(r.error.kind), r.error.offset,
                 r.error.reason.c_str());
    return 1;
  }
  engine::PreparedSong song(std::move(r.song));
  const smf::ChannelEvent* first = song.stream.next();
  std::printf("length_ms=%d tracks=%d events=%zu sysex=%zu first_us=%llu\n", song.song.lengthMs(), song.song.tracks,
              static_cast<std::size_t>(song.song.channelEvents), song.song.sysex.size(),
              first != nullptr ? static_cast<unsigned long long>(first->timeUs) : 0ull);
  return 0;
}
