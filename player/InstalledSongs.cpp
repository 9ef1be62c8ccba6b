#include "InstalledSongs.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace player {
namespace {

bool IsMidiFileName(const std::filesystem::path& name) {
  std::string extension = name.extension().native();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".mid";
}

bool HoldsMidiFiles(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (const auto end = std::filesystem::directory_iterator(); !error && entries != end;
       entries.increment(error)) {
    if (IsMidiFileName(entries->path().filename())) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path InstalledSongsFolder(const std::filesystem::path& executableFolder) {
  if (executableFolder.empty() || HoldsMidiFiles(executableFolder)) return {};
  std::error_code error;
  const std::filesystem::path songs = std::filesystem::weakly_canonical(
      executableFolder / ".." / "share" / "midiplayer" / "songs", error);
  if (error || !std::filesystem::is_directory(songs, error)) return {};
  return songs;
}

}  // namespace player
