#pragma once

#include "settings/IniLines.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// An INI file's text held for reading and editing. A leading UTF-8 byte order
// mark is set aside, so that it neither hides the first section nor is lost.
class IniDocument {
public:
  explicit IniDocument(std::string_view content);

  // The value of the first matching entry of the first matching section.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;

  // Replaces the first matching entry where it stands; a new entry goes after
  // the last filled line of its section, a new section at the end.
  void set(const std::string& section, const std::string& key, const std::string& value);

  // Every byte as read, but for the entries set.
  std::string text() const;

private:
  void insertLine(std::size_t at, std::string text);

  std::string byteOrderMark_;
  std::vector<IniLine> lines_;
};

}  // namespace settings
