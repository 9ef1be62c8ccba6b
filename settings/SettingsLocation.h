#pragma once

#include <filesystem>

namespace settings {

// The settings file. An installed program (see installedDataFolder) keeps it
// in the user's configuration folder, $XDG_CONFIG_HOME or else ~/.config, as
// midiplayer/midiplayer.ini, for root too; empty when the user has neither,
// which leaves the program with its defaults and nothing saved. Any other
// program keeps "<base name>.ini" beside the executable when something is
// already there under that name or when that folder may be written, and
// otherwise falls back to the user's configuration folder.
std::filesystem::path settingsFilePath();

// The same path, with the user's configuration folder created (0700) first
// when the file lives there, so that the save that follows can succeed.
// Empty, with one line on stderr that says why, where a run as root would
// create or replace something there that belongs to another user.
std::filesystem::path settingsFilePathForSaving();

}  // namespace settings
