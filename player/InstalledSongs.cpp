/*
 * Decides whether a program folder has a separate songs folder to offer: MIDI files beside the
 * program rule it out, otherwise the installed data folder is searched.
 */
#include "InstalledSongs.h"

#include "settings/InstalledData.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace player {
namespace {

bool IsMidiFileName(const std::filesystem::path& name) {
  std::string extension = name.extension().native();
  // Lower-cased through unsigned char, since tolower is undefined for negative char values;
  // "A.MID" therefore counts as MIDI.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".mid";
}

bool HoldsMidiFiles(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // A missing or unreadable folder sets error, which ends the loop and reads as holding no MIDI
  // files.
  for (const auto end = std::filesystem::directory_iterator(); !error && entries != end;
       entries.increment(error)) {
    if (IsMidiFileName(entries->path().filename())) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path InstalledSongsFolder(const std::filesystem::path& executableFolder) {
  if (executableFolder.empty() || HoldsMidiFiles(executableFolder)) return {};
  const std::filesystem::path data = settings::installedDataFolder(executableFolder);
  std::error_code error;
  if (data.empty() || !std::filesystem::is_directory(data / "songs", error)) return {};
  return data / "songs";
}

}  // namespace player
