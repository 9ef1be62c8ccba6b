#pragma once

#include "device/smf/SmfReader.h"
#include "device/smf/SourceFile.h"

#include <cstdint>
#include <filesystem>

namespace smf {

// The named file's stamp now; false when it cannot be looked at.
bool stampFile(const std::filesystem::path& path, FileStamp& stamp);

// Reads the named file and then readSong's result. The header is checked
// before the rest of the file is read, so a file that cannot be a song is
// refused at once. A missing, unreadable or unnamed file, or one that is not
// a regular file, fails as CannotRead; one too big for memory as TooBig.
// `stamp`, when given, receives the stamp of the file as it was read.
LoadResult loadSongFile(const std::filesystem::path& path, FileStamp* stamp = nullptr);

}  // namespace smf
