#pragma once

#include <filesystem>

namespace settings {

// The settings file: "<base name>.ini" beside the executable when something
// is already there under that name or when that folder may be written;
// otherwise (an installed program) midiplayer/midiplayer.ini in the user's
// configuration folder, $XDG_CONFIG_HOME or else ~/.config.
std::filesystem::path settingsFilePath();

// The same path, with the user's configuration folder created (0700) first
// when the file lives there, so that the save that follows can succeed.
std::filesystem::path settingsFilePathForSaving();

}  // namespace settings
