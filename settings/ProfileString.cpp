#include "settings/ProfileString.h"

#include "settings/AtomicFile.h"
#include "settings/IniLines.h"

namespace settings {
namespace {

bool holdsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// New lines take the ending the file already uses.
std::string preferredEnding(const std::vector<IniLine>& lines) {
  for (const auto& line : lines)
    if (!line.ending.empty()) return line.ending;
  return "\n";
}

void insertLine(std::vector<IniLine>& lines, std::size_t at, std::string text) {
  const auto ending = preferredEnding(lines);
  if (at > 0 && lines[at - 1].ending.empty()) lines[at - 1].ending = ending;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), IniLine{std::move(text), ending});
}

void setEntry(std::vector<IniLine>& lines, const std::string& section, const std::string& key,
              const std::string& value) {
  const auto entryLine = key + "=" + value;
  const auto span = findIniSection(lines, section);
  if (!span) {
    insertLine(lines, lines.size(), "[" + section + "]");
    insertLine(lines, lines.size(), entryLine);
    return;
  }
  std::size_t afterLastFilled = span->begin;
  for (std::size_t i = span->begin; i < span->end; ++i) {
    const auto entry = iniEntry(lines[i].text);
    if (entry && iniNamesEqual(entry->key, key)) {
      lines[i].text = entryLine;
      return;
    }
    if (lines[i].text.find_first_not_of(" \t") != std::string::npos) afterLastFilled = i + 1;
  }
  insertLine(lines, afterLastFilled, entryLine);
}

}  // namespace

std::string readProfileString(const std::filesystem::path& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              std::size_t maxChars) {
  const auto content = readWholeFile(file);
  std::string value = defaultValue;
  if (content) {
    const auto lines = splitIniLines(*content);
    if (const auto span = findIniSection(lines, section)) {
      for (std::size_t i = span->begin; i < span->end; ++i) {
        const auto entry = iniEntry(lines[i].text);
        if (entry && iniNamesEqual(entry->key, key)) {
          value = std::string(entry->value);
          break;
        }
      }
    }
  }
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

bool writeProfileString(const std::filesystem::path& file, const std::string& section,
                        const std::string& key, const std::string& value) {
  if (holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value)) return false;
  std::error_code error;
  std::optional<std::string> content;
  if (std::filesystem::exists(file, error)) {
    content = readWholeFile(file);
    if (!content) return false;  // never replace a file we could not read
  }
  auto lines = splitIniLines(content.value_or(""));
  setEntry(lines, section, key, value);
  return replaceFileAtomically(file, joinIniLines(lines));
}

}  // namespace settings
