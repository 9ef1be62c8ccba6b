#pragma once

#include "settings/IniDocument.h"

#include <filesystem>
#include <optional>
#include <string>

namespace settings {

// One INI file, read once, edited in memory and written back once.
class IniFileEdit {
public:
  explicit IniFileEdit(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // False, changing nothing, when the file is there but could not be read as
  // a settings file (it is then never replaced), or when a name or the value
  // holds a line break (it would split the entry).
  bool set(const std::string& section, const std::string& key, const std::string& value);

  // Replaces the file atomically with every edit; false when it is left as it was.
  bool commit() const;

private:
  std::filesystem::path file_;
  std::optional<IniDocument> document_;  // none: the file is left alone
};

}  // namespace settings
