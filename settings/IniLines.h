#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// One line of an INI file with its own line ending, so that a rewrite can
// give back every untouched line byte for byte.
struct IniLine {
  std::string text;
  std::string ending;  // "\n", "\r\n" or empty for a last line without one
};

std::vector<IniLine> splitIniLines(std::string_view content);
std::string joinIniLines(const std::vector<IniLine>& lines);

// The section name of a "[name]" line, trimmed.
std::optional<std::string_view> iniSectionName(std::string_view line);

struct IniEntry {
  std::string_view key;    // trimmed
  std::string_view value;  // trimmed, one pair of matching quotes removed
};
// The entry of a "name=value" line; comments (";") and other lines give none.
std::optional<IniEntry> iniEntry(std::string_view line);

bool iniNamesEqual(std::string_view a, std::string_view b);

// Lines [begin, end) of the first section named `section`, the header
// excluded; nullopt when there is no such section.
struct IniSectionSpan {
  std::size_t header;
  std::size_t begin;
  std::size_t end;
};
std::optional<IniSectionSpan> findIniSection(const std::vector<IniLine>& lines,
                                             std::string_view section);

}  // namespace settings
