/*
 * Turns INI text into lines and back without loss, and interprets single lines as section headers
 * or entries. findIniSection builds on the header test to bound a section. The views returned by
 * iniSectionName and iniEntry point into the line passed in, so they hold just as long as that
 * text is alive and unchanged.
 */
#include "settings/IniLines.h"

#include <algorithm>

namespace settings {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<IniLine> splitIniLines(std::string_view content) {
  std::vector<IniLine> lines;
  while (!content.empty()) {
    const auto newline = content.find('\n');
    if (newline == std::string_view::npos) {
      lines.push_back({std::string(content), ""});
      break;
    }
    // A carriage return before the newline moves from the text to the ending, so it neither ends
    // up in a value nor gets lost. One elsewhere in the line stays in the text.
    const bool crlf = newline > 0 && content[newline - 1] == '\r';
    const auto textEnd = crlf ? newline - 1 : newline;
    lines.push_back({std::string(content.substr(0, textEnd)), crlf ? "\r\n" : "\n"});
    content.remove_prefix(newline + 1);
  }
  return lines;
}

std::string joinIniLines(const std::vector<IniLine>& lines) {
  std::string content;
  for (const auto& line : lines) content += line.text + line.ending;
  return content;
}

std::optional<std::string_view> iniSectionName(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  // Without a closing bracket find gives npos and substr takes the rest, so "[System" still names
  // System; text after the bracket is ignored.
  return trim(line.substr(0, line.find(']')));
}

std::optional<IniEntry> iniEntry(std::string_view line) {
  const auto trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
  const auto equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  auto value = trim(trimmed.substr(equals + 1));
  // The size test keeps a lone quote as it is, since front and back would be the same character.
  // Blanks inside the quotes survive, as trimming came before.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return IniEntry{trim(trimmed.substr(0, equals)), value};
}

bool iniNamesEqual(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::optional<IniSectionSpan> findIniSection(const std::vector<IniLine>& lines,
                                             std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = iniSectionName(lines[i].text);
    if (!name || !iniNamesEqual(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !iniSectionName(lines[end].text)) ++end;
    return IniSectionSpan{i, i + 1, end};
  }
  return std::nullopt;
}

}  // namespace settings
