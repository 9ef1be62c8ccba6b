#include "settings/SettingsLocation.h"

#include "settings/ExecutableLocation.h"
#include "settings/InstalledData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

struct Owned {
  fs::path path;
  uid_t owner;
};

// Another user's file that a save as root would replace (followed through
// links), or another user's folder it would create the file or its folders
// in: the nearest folder of the file that exists. Permission bits do not stop
// root, so the owner decides: a file root saved into a user's folder (a HOME
// kept by `sudo -E`) would be root's, and the user's own runs could never
// replace it.
std::optional<Owned> anotherUsersPlace(const fs::path& file) {
  if (::geteuid() != 0) return std::nullopt;
  std::error_code error;
  fs::path path = fs::weakly_canonical(file, error);
  if (error) path = file;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_uid != 0) return Owned{path, st.st_uid};
  for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &st) == 0)
      return st.st_uid != 0 ? std::optional(Owned{folder, st.st_uid}) : std::nullopt;
    if (folder == folder.parent_path()) return std::nullopt;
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
  if (file.empty()) return file;
  if (const auto theirs = anotherUsersPlace(file)) {
    std::fprintf(stderr, "midiplayer: settings not saved: %s belongs to user %u, not to root\n",
                 theirs->path.c_str(), static_cast<unsigned>(theirs->owner));
    return {};
  }
  if (file != besideExecutable()) createFoldersPrivately(file.parent_path());
  return file;
}

}  // namespace settings
