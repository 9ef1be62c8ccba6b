// libFuzzer target beyond the reader: whatever song readSong accepts is
// played by the sequencer as the device drives it, with random commands
// (seek, steps, play, pause, stop, reload) and short offline renders. Every
// chase the sequencer would send must equal the plain walk from the song's
// start, positions stay within the song, and nothing may crash or read out
// of bounds. The input's last bytes are the commands, the rest the song.
#include "device/engine/Chase.h"
#include "device/engine/Clock.h"
#include "device/engine/Sequencer.h"
#include "device/engine/SoundFont.h"
#include "device/smf/SmfReader.h"
#include "tests/engine/ChaseReference.h"

#include <fluidsynth.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// One synthesizer for the whole run, with the small General MIDI font when
// it is installed so that notes take voices.
fluid_synth_t* synthesizer() {
  static fluid_synth_t* synth = [] {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_ERR, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* s = new_fluid_synth(settings);
    constexpr std::string_view small[] = {"TimGM6mb.sf2"};
    if (const auto font = engine::findSoundFont(small)) fluid_synth_sfload(s, font->c_str(), 1);
    return s;
  }();
  return synth;
}

// The chase at `frame` from a small-stride index equals the plain walk.
void checkChase(const smf::Song& song, std::int64_t frame) {
  const engine::ChaseIndex index(song, 8);
  std::size_t settingEnd = 0;
  while (settingEnd < song.settings.size() && engine::framesFromUs(song.settings[settingEnd].timeUs) < frame) ++settingEnd;
  std::size_t sysexEnd = 0;
  while (sysexEnd < song.sysex.size() && engine::framesFromUs(song.sysex[sysexEnd].timeUs) < frame) ++sysexEnd;
  std::vector<engine::ChaseStep> steps;
  steps.reserve(index.capacity());
  const engine::ChaseStep* storage = steps.data();
  index.compute(song, settingEnd, sysexEnd, steps);
  if (steps.data() != storage) fail("the chase allocated");
  const auto expected = enginetest::chaseFromTheStart(song, settingEnd, sysexEnd);
  if (steps.size() != expected.size()) fail("the chase differs from the walk from the start in length");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].index != expected[i].index || steps[i].sysex != expected[i].sysex) fail("the chase differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kCommandBytes = 24;
  const std::size_t songBytes = size > kCommandBytes ? size - kCommandBytes : 0;
  smf::LoadResult loaded = smf::readSong({data, songBytes});
  if (!loaded.ok()) return 0;
  const smf::Song song = loaded.song;

  engine::Sequencer sequencer(synthesizer());
  sequencer.load(std::move(loaded.song));
  const std::int64_t length = sequencer.length();
  const std::int64_t step = (length + 50) / 100;
  std::vector<float> left(2048), right(2048);

  FuzzedDataProvider commands(data + songBytes, size - songBytes);
  while (commands.remaining_bytes() > 0) {
    switch (commands.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {
        const std::int64_t frame = commands.ConsumeIntegralInRange<std::int64_t>(-10, length + 10);
        sequencer.seek(frame);
        checkChase(song, std::clamp<std::int64_t>(frame, 0, length));
        break;
      }
      case 1: sequencer.seek(sequencer.position() - step); break;
      case 2: sequencer.seek(sequencer.position() + step); break;
      case 3: sequencer.play(); break;
      case 4: sequencer.pause(); break;
      case 5: sequencer.stop(); break;
      case 6: sequencer.load(song); break;
      default: {
        const int frames = commands.ConsumeIntegralInRange<int>(1, 2048);
        sequencer.render(left.data(), right.data(), frames);
        break;
      }
    }
    if (sequencer.position() < 0 || sequencer.position() > length) fail("position outside the song");
  }
  sequencer.unload();
  return 0;
}
