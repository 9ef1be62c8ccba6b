/*
 * Picks an output at run time; a FluidSynth one comes back already started, since only starting
 * shows whether a driver opens.
 */
#include "device/engine/AudioOutput.h"

#include "device/engine/FluidDriverOutput.h"
#include "device/engine/PulseOutput.h"

namespace engine {

std::unique_ptr<AudioOutput> openAudioOutput(Synth& synth, Sequencer& sequencer) {
  if (auto pulse = PulseOutput::open(sequencer)) return pulse;
  auto driver = std::make_unique<FluidDriverOutput>(synth, sequencer);
  if (driver->start()) return driver;
  return nullptr;
}

}  // namespace engine
