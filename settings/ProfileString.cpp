/*
 * Reads and writes single INI values, the writes either straight to the file or through the open
 * batch. openBatch is the shared state that chooses: constructing a batch sets it, and commit or
 * the destructor clears it. During a batch, reads still see the file on disk, not the gathered
 * edits.
 */
#include "settings/ProfileString.h"

#include "settings/BoundedRead.h"
#include "settings/IniDocument.h"

#include <algorithm>
#include <cassert>

namespace settings {
namespace {

ProfileWriteBatch* openBatch = nullptr;

}  // namespace

std::string readProfileString(const std::filesystem::path& file, const std::string& section,
                              const std::string& key, const std::string& defaultValue,
                              std::size_t maxChars) {
  const auto read = readRegularFile(file, kMaxSettingsFileBytes);
  std::string value = defaultValue;
  if (read.outcome == FileBytes::Outcome::Read) {
    if (auto found = IniDocument(read.bytes).value(section, key)) value = std::move(*found);
  }
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

bool writeProfileString(const std::filesystem::path& file, const std::string& section,
                        const std::string& key, const std::string& value) {
  if (openBatch != nullptr) return openBatch->editOf(file).set(section, key, value);
  IniFileEdit edit(file);
  return edit.set(section, key, value) && edit.commit();
}

ProfileWriteBatch::ProfileWriteBatch() {
  assert(openBatch == nullptr && "one batch at a time");
  openBatch = this;
}

ProfileWriteBatch::~ProfileWriteBatch() {
  if (openBatch == this) openBatch = nullptr;
}

bool ProfileWriteBatch::commit() {
  if (openBatch == this) openBatch = nullptr;
  bool allWritten = true;
  // commit stands left of &&, so a file that fails does not keep the later ones from being
  // written.
  for (const IniFileEdit& edit : edits_) allWritten = edit.commit() && allWritten;
  edits_.clear();
  return allWritten;
}

IniFileEdit& ProfileWriteBatch::editOf(const std::filesystem::path& file) {
  // Paths are compared as written, not resolved. The returned reference lasts until the next file
  // is added, as the vector may then move its elements.
  const auto found = std::find_if(edits_.begin(), edits_.end(),
                                  [&file](const IniFileEdit& edit) { return edit.file() == file; });
  return found != edits_.end() ? *found : edits_.emplace_back(file);
}

}  // namespace settings
