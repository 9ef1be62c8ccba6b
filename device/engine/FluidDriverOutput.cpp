/*
 * Plays the sequencer through a FluidSynth audio driver. start() tries driver names through the
 * synthesizer's settings until one opens, and that driver then pulls sound through callback(). A
 * null driver_ means nothing runs, so repeated calls of start() or rest() do no harm.
 */
#include "device/engine/FluidDriverOutput.h"

#include <algorithm>

namespace engine {

FluidDriverOutput::FluidDriverOutput(Synth& synth, Sequencer& sequencer) : synth_(synth), sequencer_(sequencer) {}

FluidDriverOutput::~FluidDriverOutput() { rest(); }

const std::vector<std::string>& FluidDriverOutput::driverPreference() {
  static const std::vector<std::string> order = {"pipewire", "alsa", "jack", "sdl2", "oss"};
  return order;
}

// Keeps the preference order, not FluidSynth's; a driver compiled in but absent from that list is
// never tried.
std::vector<std::string> FluidDriverOutput::availableDrivers() const {
  std::vector<std::string> compiledIn;
  fluid_settings_foreach_option(
      synth_.settings(), "audio.driver", &compiledIn,
      [](void* data, const char*, const char* option) { static_cast<std::vector<std::string>*>(data)->push_back(option); });
  std::vector<std::string> ordered;
  for (const std::string& name : driverPreference())
    if (std::find(compiledIn.begin(), compiledIn.end(), name) != compiledIn.end()) ordered.push_back(name);
  return ordered;
}

bool FluidDriverOutput::start() {
  if (running()) return true;
  // The name outlives rest(), so a restart skips the search; the loop below passes over it rather
  // than try it twice.
  if (!driverName_.empty() && startDriver(driverName_)) return true;
  for (const std::string& name : availableDrivers())
    if (name != driverName_ && startDriver(name)) return true;
  return false;
}

bool FluidDriverOutput::startDriver(const std::string& name) {
  fluid_settings_setstr(synth_.settings(), "audio.driver", name.c_str());
  driver_ = new_fluid_audio_driver2(synth_.settings(), &FluidDriverOutput::callback, &sequencer_);
  if (driver_ != nullptr) driverName_ = name;
  return driver_ != nullptr;
}

void FluidDriverOutput::rest() {
  if (driver_ == nullptr) return;
  delete_fluid_audio_driver(driver_);
  driver_ = nullptr;
}

int FluidDriverOutput::callback(void* data, int frames, int, float*[], int nout, float* out[]) {
  // Rendering needs separate left and right buffers, so fewer than two ends the callback before
  // the sequencer advances.
  if (nout < 2) return FLUID_FAILED;
  static_cast<Sequencer*>(data)->render(out[0], out[1], frames);
  return FLUID_OK;
}

}  // namespace engine
