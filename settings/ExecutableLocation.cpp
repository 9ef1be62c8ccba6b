/*
 * Resolves the executable's path afresh on each call, a non-empty override first, then
 * /proc/self/exe, and derives the folder and base name from it.
 */
#include "settings/ExecutableLocation.h"

#include <system_error>

namespace settings {
namespace {

std::filesystem::path& overridePath() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

std::filesystem::path executablePath() {
  if (!overridePath().empty()) return overridePath();
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error) / "midiplayer";
  return path;
}

// An empty path clears the override, so the lookup goes back to /proc/self/exe.
void setExecutablePath(const std::filesystem::path& path) { overridePath() = path; }

std::filesystem::path executableFolder() { return executablePath().parent_path(); }

std::string executableBaseName() { return executablePath().stem().string(); }

}  // namespace settings
