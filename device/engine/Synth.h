#pragma once

#include <fluidsynth.h>

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

namespace engine {

// FluidSynth's settings and synthesizer with one sound font loaded, at 44.1 kHz
// stereo. The only place that creates them, so sound output, offline renders and
// tests all hear the same instrument.
class Synth {
public:
  // Null when FluidSynth cannot make a synthesizer or the font does not load;
  // `reason` then says which. A stop asked for while the font loads ends
  // the load early (null too): a program closed meanwhile need not wait.
  static std::unique_ptr<Synth> create(const std::filesystem::path& soundFont, std::string& reason,
                                       std::stop_token stop = {});

  // The first of `soundFonts` (as soundFontsToTry gives them) that loads;
  // null with the reason when none does or a stop is asked for.
  static std::unique_ptr<Synth> createWithFirstOf(std::span<const std::filesystem::path> soundFonts,
                                                  std::string& reason, std::stop_token stop = {});

  ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  fluid_synth_t* synth() const { return synth_; }
  fluid_settings_t* settings() const { return settings_; }
  const std::filesystem::path& soundFont() const { return soundFont_; }

private:
  Synth(fluid_settings_t* settings, fluid_synth_t* synth, std::filesystem::path soundFont);

  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
  std::filesystem::path soundFont_;
};

}  // namespace engine
