/*
 * Reads a small regular file whole or reports why it could not. The path is checked before
 * opening, the open descriptor is checked again, and the size is tested once more after reading,
 * because the file can change between these steps. FileDescriptor closes the descriptor on every
 * return.
 */
#include "settings/BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace settings {
namespace {

using Outcome = FileBytes::Outcome;

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// Up to limit bytes; false on a read error.
bool readUpTo(int fd, std::size_t limit, std::string& bytes) {
  char chunk[16384];
  while (bytes.size() < limit) {
    const auto got = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    // A signal arrived before any data did; the read is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

FileBytes readRegularFile(const std::filesystem::path& file, std::size_t maxBytes) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return {errno == ENOENT ? Outcome::Missing : Outcome::Unusable, {}};
  if (!S_ISREG(st.st_mode)) return {Outcome::Unusable, {}};

  // Non-blocking, in case the path was swapped for a FIFO since the check.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return {errno == ENOENT ? Outcome::Missing : Outcome::Unusable, {}};
  // fstat describes the file actually opened, which may differ from the one stat saw.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > maxBytes)
    return {Outcome::Unusable, {}};

  FileBytes result{Outcome::Read, {}};
  // The extra byte reveals a file that grew after the size check: with maxBytes 10, an 11th byte
  // makes it Unusable instead of silently cut.
  if (!readUpTo(fd.get(), maxBytes + 1, result.bytes) || result.bytes.size() > maxBytes)
    return {Outcome::Unusable, {}};
  return result;
}

}  // namespace settings
