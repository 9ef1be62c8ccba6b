#include "settings/SettingsLocation.h"

#include "settings/ExecutableLocation.h"
#include "settings/InstalledData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>

namespace settings {
namespace {

namespace fs = std::filesystem;

fs::path besideExecutable() {
  return executableFolder() / (executableBaseName() + ".ini");
}

// Anything at all, a dangling link included: the user put it there.
bool isThere(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool mayCreateFilesIn(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Only absolute values count, as the XDG base directory rules say.
std::optional<fs::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> userConfigFolder() {
  if (auto folder = absoluteFromEnvironment("XDG_CONFIG_HOME")) return folder;
  if (auto home = absoluteFromEnvironment("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> userSettingsFile() {
  if (auto folder = userConfigFolder()) return *folder / "midiplayer" / "midiplayer.ini";
  return std::nullopt;
}

void createFoldersPrivately(const fs::path& folder) {
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);  // an existing folder keeps its mode
  }
}

}  // namespace

fs::path settingsFilePath() {
  const std::optional<fs::path> userFile = userSettingsFile();
  // Root may write an installed program's folder, and one file there would
  // then be every user's: an installed program keeps each user's own file.
  if (!installedDataFolder(executableFolder()).empty()) return userFile.value_or(fs::path());
  fs::path beside = besideExecutable();
  if (isThere(beside) || mayCreateFilesIn(beside.parent_path())) return beside;
  return userFile.value_or(beside);  // nowhere else to go: the save fails quietly
}

fs::path settingsFilePathForSaving() {
  fs::path file = settingsFilePath();
  if (file != besideExecutable()) createFoldersPrivately(file.parent_path());
  return file;
}

}  // namespace settings
