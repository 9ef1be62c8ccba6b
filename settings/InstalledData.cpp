/*
 * Resolves share/midiplayer beside the executable's folder, so /usr/bin gives
 * /usr/share/midiplayer, and returns an empty path when the input is empty, resolving fails or no
 * such folder exists.
 */
#include "settings/InstalledData.h"

#include <system_error>

namespace settings {

std::filesystem::path installedDataFolder(const std::filesystem::path& executableFolder) {
  if (executableFolder.empty()) return {};
  std::error_code error;
  const std::filesystem::path data = std::filesystem::weakly_canonical(
      executableFolder / ".." / "share" / "midiplayer", error);
  if (error || !std::filesystem::is_directory(data, error)) return {};
  return data;
}

}  // namespace settings
