#pragma once

#include "device/smf/SmfReader.h"

#include <filesystem>

namespace smf {

// Reads the named file and then readSong's result. The header is checked
// before the rest of the file is read, so a file that cannot be a song is
// refused at once. A missing, unreadable or unnamed file, or one that is not
// a regular file, fails as CannotRead; one too big for memory as TooBig.
LoadResult loadSongFile(const std::filesystem::path& path);

}  // namespace smf
