#pragma once

#include "device/engine/AudioOutput.h"
#include "device/engine/Sequencer.h"
#include "device/engine/Synth.h"

#include <string>
#include <vector>

namespace engine {

// Sound output through one of FluidSynth's audio drivers (ALSA, JACK, ...),
// for where no PulseAudio server answers. Its driver's thread calls
// Sequencer::render for every period. Runs only while started: a resting
// output has no thread and no stream, so an idle player costs no CPU. The
// drivers report no failure, so this output never tells of a loss.
class FluidDriverOutput final : public AudioOutput {
public:
  FluidDriverOutput(Synth& synth, Sequencer& sequencer);
  ~FluidDriverOutput() override;
  FluidDriverOutput(const FluidDriverOutput&) = delete;
  FluidDriverOutput& operator=(const FluidDriverOutput&) = delete;

  // Starts the driver that worked last, else the first of this FluidSynth's
  // drivers that opens, in the order of driverPreference(). False when none does.
  bool start() override;
  // The driver's periods are short: a change is heard within them.
  void change(const Change& change) override { change(0); }
  // Runs on, rendering the sequencer's silence, until it rests.
  void halt() override {}
  // Stops the driver and waits for its thread to end.
  void rest() override;
  bool lost() const override { return false; }
  std::int64_t unheardFrames() const override { return 0; }

  bool running() const { return driver_ != nullptr; }
  // The driver in use, or that worked last; empty before the first start.
  const std::string& driverName() const { return driverName_; }

  // Sound servers before raw devices: PipeWire, ALSA, JACK, SDL2, OSS. Not
  // PulseAudio: our own client serves it, and where it cannot, nor can this.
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
