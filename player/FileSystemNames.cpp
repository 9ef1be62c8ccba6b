/*
 * Converts between file names as bytes and as text, in both directions. ReadablePart turns one
 * part's bytes into text, and UniqueEntryReadAs applies it to a folder's entries to find the bytes
 * behind a text. The two directions therefore have to share that one conversion.
 */
#include "FileSystemNames.h"

#include <filesystem>
#include <system_error>

#include <QByteArrayView>
#include <QFile>
#include <QStringList>

namespace player {
namespace {

bool IsUtf8(const std::string& bytes) { return QByteArrayView(bytes).isValidUtf8(); }

QString ReadablePart(const std::string& part) {
  if (IsUtf8(part)) return QString::fromStdString(part);
  QString text;
  text.reserve(static_cast<qsizetype>(part.size()));
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    // Latin-1 bytes equal their code points, so 0xE9 becomes "é". Bytes 0x80 to 0x9F all become
    // the same character, so different names can read alike.
    text += (byte >= 0x80 && byte <= 0x9F) ? QChar(QChar::ReplacementCharacter) : QChar(byte);
  }
  return text;
}

bool Exists(const std::string& path) {
  std::error_code error;
  // The link itself is tested, not its target, so a dangling link exists. A failed query counts as
  // absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The one entry of folder, not UTF-8, that reads as name; empty when there
// is none or more than one.
std::string UniqueEntryReadAs(const std::string& folder, const QString& name) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
  if (error) return {};
  std::string found;
  int matches = 0;
  for (const auto end = std::filesystem::directory_iterator(); entries != end;
       entries.increment(error)) {
    if (error) return {};
    const std::string entry = entries->path().filename().native();
    if (!IsUtf8(entry) && ReadablePart(entry) == name) {
      found = entry;
      ++matches;
    }
  }
  return matches == 1 ? found : std::string();
}

}  // namespace

std::string FileSystemPath(const QString& path) {
  const std::string asUtf8 = QFile::encodeName(path).toStdString();
  if (Exists(asUtf8)) return asUtf8;

  // Part by part, keeping every part that exists as it is.
  std::string resolved;
  const QStringList parts = path.split(u'/');
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) resolved += '/';
    const std::string part = QFile::encodeName(parts[i]).toStdString();
    // Empty parts come from a leading, doubled or trailing slash; keeping them leaves "/a"
    // absolute.
    if (part.empty() || Exists(resolved + part)) {
      resolved += part;
      continue;
    }
    const std::string entry = UniqueEntryReadAs(resolved, parts[i]);
    // One part without a single match gives up the whole path, so no half-resolved mixture is
    // returned.
    if (entry.empty()) return asUtf8;
    resolved += entry;
  }
  return resolved;
}

QString ReadablePath(const std::string& bytes) {
  if (IsUtf8(bytes)) return QString::fromStdString(bytes);
  QStringList parts;
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type slash = bytes.find('/', start);
    // At the last part slash is npos, and substr cuts the oversized count at the end of the
    // string.
    parts << ReadablePart(bytes.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts.join(u'/');
}

}  // namespace player
