#pragma once

#include <filesystem>

namespace player {

// Where an installed program's demo songs are: <prefix>/share/midiplayer/songs
// for a program in <prefix>/bin. Empty when the program's own folder holds
// MIDI files (a build folder, which has its songs beside the program) or when
// there is no such folder.
std::filesystem::path InstalledSongsFolder(const std::filesystem::path& executableFolder);

}  // namespace player
