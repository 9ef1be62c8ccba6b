#pragma once

#include "device/smf/Song.h"

#include <fluidsynth.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// The MIDI Tuning Standard messages of a song (octave tunings, note
// tunings), made into FluidSynth tunings before the song plays.
//
// FluidSynth makes a new tuning object for every tuning message it is sent
// (it allocates, and frees the one it replaces), which the audio thread must
// not do. So each tuning the song's messages lead to, in song order, is
// computed when the song is prepared and created in the synthesizer by
// install(); the render side then only points channels at tunings that
// exist, which FluidSynth does without allocating. What a message does is
// FluidSynth's own: an octave tuning replaces tuning program 0 of bank 0 and
// selects it on the channels it names; a note tuning changes the keys it
// names in its program; either reaches every channel that uses the program
// it changes, sounding notes too where the message is a real-time one.
//
// The created tunings sit in banks from 127 down, where a song's own tuning
// program select (RPN 3 and 4) would not find them: such a select reaches
// FluidSynth as it is. FIXME: a select of a program no message made
// allocates on the render thread.
//
// Built on the control side; apply() and resetChannels() run on the render
// side and touch only what the constructor put in place.
class SongTunings {
public:
  SongTunings() = default;
  // `deviceId` is the synthesizer's (synth.device-id); messages for another
  // device are not for it, as FluidSynth sees it.
  SongTunings(const smf::Song& song, int deviceId);

  // Control side, with the render side kept out of the synthesizer: creates
  // every tuning the song needs.
  void install(fluid_synth_t* synth) const;

  // Render side: carries out system exclusive number `index` of the song if
  // it is a tuning message, and says whether it was. A message that resets
  // the synthesizer (GM, GS, XG) is not one, but drops the channels' tunings,
  // as FluidSynth does.
  bool apply(fluid_synth_t* synth, std::size_t index) noexcept;
  // Render side: no channel uses a tuning any more (FluidSynth's reset).
  void resetChannels() noexcept;

private:
  enum class Kind : std::uint8_t { Other, Reset, Octave, Notes };
  struct Step {
    Kind kind = Kind::Other;
    bool realtime = false;
    std::uint16_t channels = 0;  // octave tunings: the channels it selects
    int program = -1;            // the song's tuning program, bank * 128 + program
    int slot = -1;               // the tuning created for it; -1: none (too many)
  };

  std::vector<Step> steps_;  // one for each of the song's system exclusive messages
  std::vector<std::array<double, 128>> tunings_;  // slot -> cents of each key
  // Render side: the tuning program each channel uses, -1 none.
  std::array<int, 16> channelProgram_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace engine
