#pragma once

// The MThd header: where it stands (at the start, or in the data chunk of a
// RIFF RMID file) and what it says. Checked before anything else is read.

#include "device/smf/ReadError.h"
#include "device/smf/TempoMap.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace smf {

// Copies up to `size` bytes from `offset` of the data into `into`; returns
// how many there were.
using ReadAt = std::function<std::size_t(std::size_t offset, std::uint8_t* into, std::size_t size)>;

struct Header {
  std::size_t at = 0;            // offset of "MThd" in the data
  std::size_t end = 0;           // where the song's bytes end: the end of the RMID data chunk, or of the data
  std::uint16_t format = 0;
  Division division;
  std::size_t chunksAt = 0;      // first chunk after the header, from `at`; past the data if none
};

// Finds and reads the header of data `size` bytes long. Fails as NotMidi
// when there is no MThd, or when the data ends before its length field and
// six bytes of format, track count and division. A header longer than six
// bytes has its excess skipped.
ReadError readHeader(const ReadAt& read, std::size_t size, Header& header);

}  // namespace smf
