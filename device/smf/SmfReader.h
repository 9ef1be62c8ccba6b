#pragma once

#include "device/smf/Song.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace smf {

// Why a file could not be opened: the device's error number (30274 not a
// MIDI file, 30304 a file that cannot be read), the byte offset it refers to
// and a sentence for people.
struct ReadError {
  std::int32_t number = 0;
  std::size_t offset = 0;
  std::string reason;
};

struct LoadResult {
  Song song;
  ReadError error;
  bool ok() const { return error.number == 0; }
};

// Reads a Standard MIDI File (formats 0, 1 and 2, bare or inside RIFF RMID)
// into a Song with absolute times. Damage after the header is tolerated and
// keeps what was read; only bytes with no MThd header fail, with 30274.
LoadResult readSong(std::span<const std::uint8_t> bytes);

// Reads the named file and then readSong's result. A missing, unreadable or
// unnamed file, or one that is not a regular file, fails with 30304.
LoadResult loadSongFile(const std::filesystem::path& path);

}  // namespace smf
