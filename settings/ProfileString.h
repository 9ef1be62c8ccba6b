#pragma once

#include "settings/IniFileEdit.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Reading and writing single values of an INI file: sections in brackets,
// "name=value" entries, names matched without regard to (ASCII) case. Text
// passes as bytes, unconverted. Only a regular file of at most
// kMaxSettingsFileBytes is read; a leading UTF-8 byte order mark is kept.
namespace settings {

// The value of the first matching entry of the first matching section, cut to
// maxChars bytes; defaultValue when the file, the section or the entry is
// missing, or the file cannot be read. Blanks around the value and one pair
// of matching quotes are removed.
std::string readProfileString(const std::filesystem::path& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              std::size_t maxChars);

// Sets the entry, creating the file, the section and the entry as needed. An
// existing entry is replaced where it stands; a new entry goes after the last
// line of its section, a new section at the end of the file; every other byte
// is kept. The file is replaced atomically (see replaceFileAtomically).
// Returns false, and leaves the file as it was, when it cannot be written, is
// there but cannot be read as a settings file, or when a name or the value
// holds a line break (it would split the entry).
//
// While a ProfileWriteBatch is open the edit is only gathered, and the result
// says whether it was taken; the batch's commit writes it.
bool writeProfileString(const std::filesystem::path& file, const std::string& section,
                        const std::string& key, const std::string& value);

// Gathers the writes made while it is open, so that each file touched is
// replaced once, with all of them: several values saved together reach the
// file together or not at all. One batch at a time, on one thread; a batch
// that ends without commit writes nothing.
class ProfileWriteBatch {
public:
  ProfileWriteBatch();
  ~ProfileWriteBatch();
  ProfileWriteBatch(const ProfileWriteBatch&) = delete;
  ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;

  // Writes every file touched and closes the batch; false when any is left as it was.
  bool commit();

private:
  friend bool writeProfileString(const std::filesystem::path&, const std::string&,
                                 const std::string&, const std::string&);
  IniFileEdit& editOf(const std::filesystem::path& file);

  std::vector<IniFileEdit> edits_;
};

}  // namespace settings
