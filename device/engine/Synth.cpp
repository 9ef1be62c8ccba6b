#include "device/engine/Synth.h"

#include "device/engine/Clock.h"
#include "device/engine/SoundFont.h"

#include <alsa/asoundlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

namespace engine {
namespace {

// Takes ALSA's messages and says nothing.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// FluidSynth and ALSA (under FluidSynth's drivers) print their own messages
// to stderr, some of them from the audio thread, and ALSA does so on a
// machine without a sound card; the player keeps no log and says what failed
// through its own errors.
void silenceLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
      fluid_set_log_function(level, nullptr, nullptr);
    snd_lib_error_set_handler(&ignoreAlsaMessage);
  });
}

// A SoundFont (.sf2, .sf3) or DLS file is a RIFF file of form "sfbk" or "DLS ".
// Checked before FluidSynth sees the file, whose DLS loader reports other
// files on stderr instead of just refusing them.
bool looksLikeSoundFont(const std::filesystem::path& path) {
  std::array<char, 12> header{};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(header.data(), header.size())) return false;
  return std::memcmp(header.data(), "RIFF", 4) == 0 &&
         (std::memcmp(header.data() + 8, "sfbk", 4) == 0 || std::memcmp(header.data() + 8, "DLS ", 4) == 0);
}

}  // namespace

Synth::Synth(fluid_settings_t* settings, fluid_synth_t* synth, std::filesystem::path soundFont)
    : settings_(settings), synth_(synth), soundFont_(std::move(soundFont)) {}

Synth::~Synth() {
  delete_fluid_synth(synth_);
  delete_fluid_settings(settings_);
}

std::unique_ptr<Synth> Synth::create(const std::filesystem::path& soundFont, std::string& reason) {
  silenceLibraryMessages();
  std::error_code error;
  if (!std::filesystem::is_regular_file(soundFont, error)) {
    reason = "sound font not found: " + soundFont.string();
    return nullptr;
  }
  if (!looksLikeSoundFont(soundFont)) {
    reason = "not a sound font: " + soundFont.string();
    return nullptr;
  }
  fluid_settings_t* settings = new_fluid_settings();
  if (settings == nullptr) {
    reason = "FluidSynth could not create its settings";
    return nullptr;
  }
  fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
  // Periods of 1024 frames (23 ms): a sound server's client costs a few
  // percent of a core at 512 frames and about half that at 1024, and four of
  // them still answer a command within a tenth of a second.
  fluid_settings_setint(settings, "audio.period-size", 1024);
  fluid_settings_setint(settings, "audio.periods", 4);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (synth == nullptr) {
    delete_fluid_settings(settings);
    reason = "FluidSynth could not create a synthesizer";
    return nullptr;
  }
  if (fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED) {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    reason = "sound font does not load: " + soundFont.string();
    return nullptr;
  }
  return std::unique_ptr<Synth>(new Synth(settings, synth, soundFont));
}

std::unique_ptr<Synth> Synth::createWithFirstOf(std::span<const std::filesystem::path> soundFonts,
                                                std::string& reason) {
  reason = "no sound font found in the usual folders";
  for (const std::filesystem::path& candidate : soundFonts)
    if (auto synth = create(candidate, reason)) return synth;
  return nullptr;
}

}  // namespace engine
