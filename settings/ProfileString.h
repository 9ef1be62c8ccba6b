#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Reading and writing single values of an INI file: sections in brackets,
// "name=value" entries, names matched without regard to (ASCII) case. Text
// passes as bytes, unconverted.
namespace settings {

// The value of the first matching entry of the first matching section, cut to
// maxChars bytes; defaultValue when the file, the section or the entry is
// missing. Blanks around the value and one pair of matching quotes are removed.
std::string readProfileString(const std::filesystem::path& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              std::size_t maxChars);

// Sets the entry, creating the file, the section and the entry as needed. An
// existing entry is replaced where it stands; a new entry goes after the last
// line of its section, a new section at the end of the file; every other byte
// is kept. The file is replaced atomically (temporary file and rename).
// Returns false, and leaves the file as it was, when it cannot be written or
// when a name or the value holds a line break (it would split the entry).
bool writeProfileString(const std::filesystem::path& file, const std::string& section,
                        const std::string& key, const std::string& value);

}  // namespace settings
