#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

// Writes the content to a temporary file in the same folder and renames it
// over `file`, so that a crash leaves either the old or the new file, never a
// part. An existing file's permissions are kept. False when anything fails;
// the old file is then untouched and no temporary file is left.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content);

}  // namespace settings
