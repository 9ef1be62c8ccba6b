#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace smf {

// What kind of failure kept bytes or a file from being read as a song. The
// caller gives it its own meaning (the device maps it to its error numbers).
enum class ReadFailure : std::uint8_t {
  None,
  CannotRead,  // missing, unreadable, unnamed, or not a regular file
  NotMidi,     // no MThd header (bare or inside RIFF RMID), or one cut short
  TooBig,      // more than this process can hold in memory
};

// The kind, the byte offset it refers to (at most the size of the data) and
// a sentence for people.
struct ReadError {
  ReadFailure kind = ReadFailure::None;
  std::size_t offset = 0;
  std::string reason;
};

}  // namespace smf
