#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace settings {

// Far more than any settings file needs; a larger file is not taken as one.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

struct FileBytes {
  enum class Outcome {
    Missing,  // nothing there, or a link that leads nowhere
    Read,
    Unusable  // not a regular file, unreadable, or larger than the limit
  };
  Outcome outcome;
  std::string bytes;  // filled when Read
};

// The whole of a regular file of at most maxBytes. Anything else is never
// opened for long: a FIFO is not waited on, a device not drained, and no
// more than maxBytes + 1 bytes are read from a file that grows meanwhile.
FileBytes readRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace settings
