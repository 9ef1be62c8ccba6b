#pragma once

#include <filesystem>
#include <string_view>

// The process's current drive and directory. This platform has no drive
// letters: naming a drive, or a path that starts with one, fails quietly and
// changes nothing.
namespace player {

// Always false here: there is no drive to make current.
bool ChDrive(std::string_view drive);

// Makes path the current directory; false, with nothing changed, when it
// starts with a drive letter or cannot be entered.
bool ChDir(const std::filesystem::path& path);

}  // namespace player
