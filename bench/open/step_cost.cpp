// The cost of a step while playing, as a click on "<" gives it (twelve
// steps back of a hundredth of the song each, a chase computed for each),
// against the song's size: step_cost FILE
// Prints the time to open the file and to hand it to the sequencer, and the
// median and largest time of one step, from steps at ten places in the song.
#include "device/engine/Sequencer.h"
#include "device/smf/SongFile.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  smf::LoadResult loaded = smf::loadSongFile(argv[1]);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], loaded.error.reason.c_str());
    return 1;
  }
  const double openMs = msSince(start);
  // A synthesizer without sound font or audio driver: the chase still goes to it.
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);  // "no preset": it has no sound font
  fluid_settings_t* settings = new_fluid_settings();
  fluid_synth_t* synth = new_fluid_synth(settings);
  {
    engine::Sequencer sequencer(synth);
    start = std::chrono::steady_clock::now();
    sequencer.load(std::move(loaded.song));
    const double loadMs = msSince(start);

    const std::int64_t step = (sequencer.length() + 50) / 100;
    std::vector<double> steps;
    std::vector<float> left(64), right(64);
    for (int place = 1; place <= 10; ++place) {
      sequencer.seek(sequencer.length() * place / 10);
      sequencer.play();
      sequencer.render(left.data(), right.data(), 64);
      for (int click = 0; click < 12; ++click) {
        start = std::chrono::steady_clock::now();
        sequencer.seek(sequencer.position() - step);
        steps.push_back(msSince(start));
      }
      sequencer.stop();
    }
    std::sort(steps.begin(), steps.end());
    std::printf("open_ms=%.1f load_ms=%.1f step_ms_median=%.3f step_ms_max=%.3f steps=%zu\n", openMs, loadMs,
                steps[steps.size() / 2], steps.back(), steps.size());
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return 0;
}
