#pragma once

#include "device/engine/Sequencer.h"
#include "device/engine/Synth.h"

#include <string>
#include <vector>

namespace engine {

// Sound output through one of FluidSynth's audio drivers, whose thread calls
// Sequencer::render for every period. Runs only while started: a stopped
// output has no thread and no stream, so an idle player costs no CPU.
class AudioOutput {
public:
  AudioOutput(Synth& synth, Sequencer& sequencer);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Starts the driver that worked last, else the first of this FluidSynth's
  // drivers that opens, in the order of driverPreference(). False when none does.
  bool start();
  // Stops the driver and waits for its thread to end.
  void stop();
  bool running() const { return driver_ != nullptr; }
  // The driver in use, or that worked last; empty before the first start.
  const std::string& driverName() const { return driverName_; }

  // Sound servers before raw devices: PipeWire, PulseAudio, ALSA, JACK, SDL2, OSS.
  static const std::vector<std::string>& driverPreference();

private:
  std::vector<std::string> availableDrivers() const;
  bool startDriver(const std::string& name);
  static int callback(void* data, int frames, int nfx, float* fx[], int nout, float* out[]);

  Synth& synth_;
  Sequencer& sequencer_;
  fluid_audio_driver_t* driver_ = nullptr;
  std::string driverName_;
};

}  // namespace engine
