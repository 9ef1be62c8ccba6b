#include "device/smf/Header.h"

#include "device/smf/Bytes.h"

#include <algorithm>
#include <cstring>

namespace smf {

namespace {

// The offset is where the expected bytes are missing, at most the end of the
// data.
ReadError notMidi(std::size_t size, std::size_t offset, std::string reason) {
  return {ReadFailure::NotMidi, std::min(offset, size), std::move(reason)};
}

// Reads `count` bytes at `offset`, false when the data ends first.
bool readExactly(const ReadAt& read, std::size_t size, std::size_t offset, std::uint8_t* into, std::size_t count) {
  return offset <= size && size - offset >= count && read(offset, into, count) == count;
}

bool idAt(const ReadAt& read, std::size_t size, std::size_t offset, const char* id) {
  std::uint8_t bytes[4];
  return readExactly(read, size, offset, bytes, 4) && std::memcmp(bytes, id, 4) == 0;
}

// Finds where MThd starts and its song ends: at the beginning, or at the
// start of the "data" chunk of a RIFF RMID file, walking the chunk headers
// only.
ReadError findHeader(const ReadAt& read, std::size_t size, Header& header) {
  if (idAt(read, size, 0, "MThd")) {
    header.at = 0;
    header.end = size;
    return {};
  }
  if (!idAt(read, size, 0, "RIFF")) return notMidi(size, 0, "no MThd header");
  if (!idAt(read, size, 8, "RMID")) return notMidi(size, 8, "a RIFF file that is not RMID");
  // Sub-chunks are word-aligned; a wrong RIFF size is ignored in favour of
  // the bytes actually there.
  std::size_t at = 12;
  std::uint8_t chunk[8];
  while (readExactly(read, size, at, chunk, 8)) {
    const std::size_t length = littleEndian32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!idAt(read, size, at + 8, "MThd")) return notMidi(size, at + 8, "no MThd header in the RMID data chunk");
      // Whatever follows the data chunk is not the song; a length past the
      // end of the file is cut there, as any chunk's is.
      header.at = at + 8;
      header.end = header.at + std::min(length, size - header.at);
      return {};
    }
    if (length > size - at - 8) break;
    at += 8 + length + (length & 1);
  }
  return notMidi(size, at, "no data chunk in the RMID file");
}

}  // namespace

ReadError readHeader(const ReadAt& read, std::size_t size, Header& header) {
  ReadError error = findHeader(read, size, header);
  if (error.kind != ReadFailure::None) return error;
  // MThd, its length, format, track count, division.
  std::uint8_t fields[14];
  if (!readExactly(read, size, header.at, fields, sizeof fields)) {
    return notMidi(size, size, "the MThd header is cut short");
  }
  header.format = bigEndian16(fields + 8);
  header.division = Division::fromHeader(bigEndian16(fields + 12));
  const std::size_t length = std::max<std::uint32_t>(bigEndian32(fields + 4), 6);
  const std::size_t after = size - header.at;
  header.chunksAt = length > after - 8 ? after : 8 + length;
  return {};
}

}  // namespace smf
