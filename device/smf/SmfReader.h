#pragma once

#include "device/smf/ReadError.h"
#include "device/smf/Song.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace smf {

struct LoadResult {
  Song song;
  ReadError error;
  bool ok() const { return error.kind == ReadFailure::None; }
};

// Reads a Standard MIDI File (formats 0, 1 and 2, bare or inside RIFF RMID)
// into a Song with absolute times. Damage after the header is tolerated and
// keeps what was read; bytes with no MThd header, or a header cut short, fail
// as NotMidi. Never throws: a song too big for memory fails as TooBig.
LoadResult readSong(std::span<const std::uint8_t> bytes);

// The same over bytes that `owner` keeps alive; the song then keeps the
// owner instead of a copy of the bytes.
LoadResult readSong(std::shared_ptr<const std::uint8_t> owner, std::span<const std::uint8_t> bytes);

}  // namespace smf
