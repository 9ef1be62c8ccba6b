/*
 * Takes a file's identity, size and modification time through an open descriptor, for comparison
 * with the stamp kept from when it was read.
 */
#include "device/smf/SourceFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace smf {

bool stampOf(int fd, FileStamp& stamp) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  stamp = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
           static_cast<std::uint64_t>(info.st_size),
           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  return true;
}

SourceFile::~SourceFile() { ::close(fd_); }

bool SourceFile::unchanged() const {
  FileStamp now;
  // A failed fstat counts as a change.
  return stampOf(fd_, now) && now == stamp_;
}

}  // namespace smf
