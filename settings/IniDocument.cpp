/*
 * Splits INI text into lines with their endings, looks up and edits entries in that list, and
 * joins it again on output. Lookup and edit use the same section and entry matching, so both work
 * on the same first match. New lines go through insertLine, which keeps neighbouring lines from
 * running together.
 */
#include "settings/IniDocument.h"

namespace settings {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// New lines take the ending the file already uses.
std::string preferredEnding(const std::vector<IniLine>& lines) {
  for (const auto& line : lines)
    if (!line.ending.empty()) return line.ending;
  return "\n";
}

}  // namespace

IniDocument::IniDocument(std::string_view content) {
  if (content.starts_with(kUtf8ByteOrderMark)) {
    byteOrderMark_ = kUtf8ByteOrderMark;
    content.remove_prefix(kUtf8ByteOrderMark.size());
  }
  lines_ = splitIniLines(content);
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
  const auto span = findIniSection(lines_, section);
  if (!span) return std::nullopt;
  for (std::size_t i = span->begin; i < span->end; ++i) {
    const auto entry = iniEntry(lines_[i].text);
    if (entry && iniNamesEqual(entry->key, key)) return std::string(entry->value);
  }
  return std::nullopt;
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
  const auto entryLine = key + "=" + value;
  const auto span = findIniSection(lines_, section);
  if (!span) {
    insertLine(lines_.size(), "[" + section + "]");
    insertLine(lines_.size(), entryLine);
    return;
  }
  // Blank lines at the section's end stay below a new entry: with [A], x=1, an empty line and [B],
  // the span is 1 to 3 and the entry goes in at index 2.
  std::size_t afterLastFilled = span->begin;
  for (std::size_t i = span->begin; i < span->end; ++i) {
    const auto entry = iniEntry(lines_[i].text);
    if (entry && iniNamesEqual(entry->key, key)) {
      lines_[i].text = entryLine;
      return;
    }
    if (lines_[i].text.find_first_not_of(" \t") != std::string::npos) afterLastFilled = i + 1;
  }
  insertLine(afterLastFilled, entryLine);
}

std::string IniDocument::text() const { return byteOrderMark_ + joinIniLines(lines_); }

void IniDocument::insertLine(std::size_t at, std::string text) {
  const auto ending = preferredEnding(lines_);
  // A last line without an ending gets one first, or the new text would be glued onto it: a=1
  // followed by [S] would become a=1[S].
  if (at > 0 && lines_[at - 1].ending.empty()) lines_[at - 1].ending = ending;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), IniLine{std::move(text), ending});
}

}  // namespace settings
