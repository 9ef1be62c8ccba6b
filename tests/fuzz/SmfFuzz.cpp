// libFuzzer target: readSong on any bytes must return a sound song or the
// "not a MIDI file" error, never crash, hang or read outside the input.
#include "device/smf/SmfReader.h"
#include "tests/fuzz/SongChecks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const smf::LoadResult r = smf::readSong({data, size});
  if (!r.ok()) {
    if (r.error.kind != smf::ReadFailure::NotMidi || r.error.offset > size || r.song.channelEvents != 0) {
      std::fprintf(stderr, "unexpected error kind %d at %zu: %s\n", static_cast<int>(r.error.kind), r.error.offset,
                   r.error.reason.c_str());
      std::abort();
    }
    return 0;
  }
  const std::string problem = smftest::songProblem(r.song);
  if (!problem.empty()) {
    std::fprintf(stderr, "unsound song: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
