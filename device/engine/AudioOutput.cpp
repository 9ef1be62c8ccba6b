#include "device/engine/AudioOutput.h"

#include <algorithm>

namespace engine {

AudioOutput::AudioOutput(Synth& synth, Sequencer& sequencer) : synth_(synth), sequencer_(sequencer) {}

AudioOutput::~AudioOutput() { stop(); }

const std::vector<std::string>& AudioOutput::driverPreference() {
  static const std::vector<std::string> order = {"pipewire", "pulseaudio", "alsa", "jack", "sdl2", "oss"};
  return order;
}

std::vector<std::string> AudioOutput::availableDrivers() const {
  std::vector<std::string> compiledIn;
  fluid_settings_foreach_option(
      synth_.settings(), "audio.driver", &compiledIn,
      [](void* data, const char*, const char* option) { static_cast<std::vector<std::string>*>(data)->push_back(option); });
  std::vector<std::string> ordered;
  for (const std::string& name : driverPreference())
    if (std::find(compiledIn.begin(), compiledIn.end(), name) != compiledIn.end()) ordered.push_back(name);
  return ordered;
}

bool AudioOutput::start() {
  if (running()) return true;
  if (!driverName_.empty() && startDriver(driverName_)) return true;
  for (const std::string& name : availableDrivers())
    if (name != driverName_ && startDriver(name)) return true;
  return false;
}

bool AudioOutput::startDriver(const std::string& name) {
  fluid_settings_setstr(synth_.settings(), "audio.driver", name.c_str());
  driver_ = new_fluid_audio_driver2(synth_.settings(), &AudioOutput::callback, &sequencer_);
  if (driver_ != nullptr) driverName_ = name;
  return driver_ != nullptr;
}

void AudioOutput::stop() {
  if (driver_ == nullptr) return;
  delete_fluid_audio_driver(driver_);
  driver_ = nullptr;
}

int AudioOutput::callback(void* data, int frames, int, float*[], int nout, float* out[]) {
  if (nout < 2) return FLUID_FAILED;
  static_cast<Sequencer*>(data)->render(out[0], out[1], frames);
  return FLUID_OK;
}

}  // namespace engine
