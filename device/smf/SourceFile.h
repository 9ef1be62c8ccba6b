#pragma once

// The file a song's bytes are mapped from, kept open while the song plays,
// so that whoever reads the bytes can tell whether they are still the file's
// bytes as they were read: another program may cut, grow or rewrite the file
// in place, and a private mapping shows its new bytes where the old ones
// are not held yet.

#include <cstdint>

namespace smf {

// What tells whether a file has changed since it was read: which file it is,
// its size and its modification time.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of an open file now; false when it cannot be looked at.
bool stampOf(int fd, FileStamp& stamp);

class SourceFile {
public:
  // Takes over the descriptor `fd` of the file whose stamp was `stamp` when
  // it was read.
  SourceFile(int fd, FileStamp stamp) : fd_(fd), stamp_(stamp) {}
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // True while the file holds what was read. Whatever was read from its
  // bytes before a call that says so is the file as it was read: a write
  // changes the modification time before the bytes. (A rewrite within the
  // file system's clock tick of the read, to the same size, goes unseen.)
  // Removing or renaming the file changes nothing: its bytes stay as they were.
  bool unchanged() const;

private:
  int fd_;
  FileStamp stamp_;
};

}  // namespace smf
