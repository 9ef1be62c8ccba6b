#pragma once

#include <string>

#include <QString>

namespace player {

// Qt reads file names as UTF-8 and leaves out of its listings every name that
// is not (an old Latin-1 collection, say). These two functions keep such
// names usable: a name is shown readably, and typing it as shown finds the
// file's own bytes again.

// The file system's bytes for a path given as text. Where the text's UTF-8
// bytes name nothing, each part that is missing is looked up among its
// folder's entries that are not UTF-8, by the text ReadablePath shows for
// them; only a single match is taken. Otherwise the text's UTF-8 bytes are
// returned, so a name that cannot be matched for certain is never swapped
// for another file's.
std::string FileSystemPath(const QString& path);

// A path's bytes as text: UTF-8 where a part is UTF-8, and a part that is
// not read as Latin-1, its control bytes 0x80 to 0x9F shown as U+FFFD.
QString ReadablePath(const std::string& bytes);

}  // namespace player
