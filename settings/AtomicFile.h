#pragma once

#include <filesystem>
#include <string_view>

namespace settings {

// Writes the content to a temporary file "<name>.saving-XXXXXX" in the same
// folder and renames it over the file, so that a crash leaves either the old
// or the new file, never a part. A symbolic link stays a link: the file it
// finally leads to is replaced, or created when the link dangles.
//
// Left alone, with false: an existing file that is not a regular file (a
// directory, a FIFO, a device) or that this process may not write; an empty
// path, which names no file. An
// existing file's permissions are kept. Temporary files of earlier saves that
// were killed are removed first; one that a running save holds is kept.
// False when anything fails; the old file is then untouched and no temporary
// file of this save is left.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content);

}  // namespace settings
