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

// The same over the first `size` bytes of a buffer, which the song then
// keeps instead of a copy.
LoadResult readSong(std::shared_ptr<const ByteBuffer> buffer, std::size_t size);

}  // namespace smf
