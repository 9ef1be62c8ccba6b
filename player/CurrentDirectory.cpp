/*
 * Changes the process's directory and reports failure as false instead of throwing.
 */
#include "CurrentDirectory.h"

#include <cctype>
#include <system_error>

namespace player {
namespace {

bool StartsWithDriveLetter(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

bool ChDrive(std::string_view) { return false; }

bool ChDir(const std::filesystem::path& path) {
  // Without this test "J:\\MIDIPOOL" would be tried as a relative name, backslash included.
  if (path.empty() || StartsWithDriveLetter(path.native())) return false;
  std::error_code error;
  std::filesystem::current_path(path, error);
  return !error;
}

}  // namespace player
