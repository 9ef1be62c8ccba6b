/*
 * Reads an INI file into an optional document, edits it in memory and writes it back on commit;
 * without a document, set and commit both return false.
 */
#include "settings/IniFileEdit.h"

#include "settings/AtomicFile.h"
#include "settings/BoundedRead.h"

namespace settings {
namespace {

bool holdsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::optional<IniDocument> readForEditing(const std::filesystem::path& file) {
  const auto read = readRegularFile(file, kMaxSettingsFileBytes);
  switch (read.outcome) {
    // A missing file counts as an empty document, so a later commit can create it.
    case FileBytes::Outcome::Missing: return IniDocument("");
    case FileBytes::Outcome::Read: return IniDocument(read.bytes);
    case FileBytes::Outcome::Unusable: break;
  }
  return std::nullopt;
}

}  // namespace

// file_ is declared before document_, so it already holds the path when readForEditing uses it.
IniFileEdit::IniFileEdit(std::filesystem::path file)
    : file_(std::move(file)), document_(readForEditing(file_)) {}

bool IniFileEdit::set(const std::string& section, const std::string& key, const std::string& value) {
  if (!document_ || holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value))
    return false;
  document_->set(section, key, value);
  return true;
}

bool IniFileEdit::commit() const { return document_ && replaceFileAtomically(file_, document_->text()); }

}  // namespace settings
