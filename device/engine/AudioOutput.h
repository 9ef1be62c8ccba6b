#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace engine {

class Sequencer;
class Synth;

// Where the sequencer's sound goes: a thread of the output calls
// Sequencer::render for the sound it takes. Called on the control side only.
class AudioOutput {
public:
  // A change of the sequencer, given the frames rendered but not heard yet.
  using Change = std::function<void(std::int64_t unheardFrames)>;

  virtual ~AudioOutput() = default;

  // Runs `change` while nothing renders, then drops the sound rendered before
  // it that is not heard yet, so that the change is heard at once.
  virtual void change(const Change& change) = 0;
  // Sound flows from the sequencer from now on. False when the output cannot
  // take sound now; an output that can recover then starts to reopen in the
  // background, and a later start() succeeds once it has.
  virtual bool start() = 0;
  // Takes no more sound for now, but stays ready for a quick start.
  virtual void halt() = 0;
  // Nothing to play for a while: gives back what costs while idle.
  virtual void rest() = 0;
  // The output stopped taking sound by itself (its server went away, its
  // stream was killed). Outputs that cannot tell never say so.
  virtual bool lost() const = 0;
  // Frames rendered but not heard yet, as of the last sound taken.
  virtual std::int64_t unheardFrames() const = 0;
  // Times the sound ran dry while it flowed, where the output can tell.
  virtual std::uint64_t underflows() const { return 0; }
};

// The desktop's sound server through our own PulseAudio client (PipeWire
// serves it too), else the first of FluidSynth's audio drivers that opens;
// null when none does.
std::unique_ptr<AudioOutput> openAudioOutput(Synth& synth, Sequencer& sequencer);

}  // namespace engine
