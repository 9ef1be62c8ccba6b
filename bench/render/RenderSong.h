#pragma once

#include <cstdint>
#include <vector>

namespace renderbench {

// A busy General MIDI piece of `seconds` length at 120 beats a minute, as a
// format 1 file: fifteen instruments and drums on channel 10, chords and
// runs of overlapping notes, modulation, expression and brightness
// sweeps every sixteenth: heavy for the synthesizer and dense for the sequencer.
// The same length gives the same bytes.
std::vector<std::uint8_t> renderSong(int seconds);

}  // namespace renderbench
