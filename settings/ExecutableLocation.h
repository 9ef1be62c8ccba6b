#pragma once

#include <filesystem>

namespace settings {

// The running executable's full path: the one place the settings file's
// location and the program's working folder come from. Tests point it
// elsewhere with setExecutablePath.
std::filesystem::path executablePath();
void setExecutablePath(const std::filesystem::path& path);

// The folder and the base name (without extension) of executablePath().
std::filesystem::path executableFolder();
std::string executableBaseName();

}  // namespace settings
