#pragma once

#include "device/smf/Song.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// One message of a chase: an index into Song::events, or into Song::sysex.
struct ChaseStep {
  std::uint32_t index;
  bool sysex;
};

// The most steps a chase of `song` can have; reserve this once so that
// computing a chase never allocates.
std::size_t chaseCapacity(const smf::Song& song);

// The song's messages before a point (events [0, eventEnd) and sysex
// [0, sysexEnd)) that give the channels the state they have there, in song
// order and without notes. Sending them to a reset synthesizer reproduces
// programs and banks, controllers, pitch bend, pressure, RPN/NRPN settings and
// system exclusive setups.
//
// A message is left out only when a later one before the point overwrites
// the same setting before anything reads it: a controller value by the same
// controller, a bend by a bend, a program by a program. The RPN/NRPN
// machinery (selection, data entry, increment), channel mode messages and
// system exclusive messages are kept whole, since they act through each other.
// Fills `out` (cleared first) without allocating when it has chaseCapacity().
void computeChase(const smf::Song& song, std::size_t eventEnd, std::size_t sysexEnd,
                  std::vector<ChaseStep>& out);

}  // namespace engine
