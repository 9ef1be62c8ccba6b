#include "device/smf/SmfReader.h"

#include "device/MciDevice.h"
#include "device/smf/HugePages.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace smf {

namespace {

LoadResult cannotRead(std::string reason) {
  LoadResult result;
  result.error = {device::ErrInvalidFileName, 0, std::move(reason)};
  return result;
}

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

}  // namespace

// One exact read into a buffer that lives only while the song is read. A
// buffer rather than a mapping: a file cut short by someone else while it is
// read must not end the program with SIGBUS.
LoadResult loadSongFile(const std::filesystem::path& path) {
  if (path.empty()) return cannotRead("no file name");
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return cannotRead(path.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return cannotRead(path.string() + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return cannotRead(path.string() + ": is a directory");
  if (!S_ISREG(info.st_mode)) return cannotRead(path.string() + ": not a regular file");

  const auto size = static_cast<std::size_t>(info.st_size);
  const ByteBuffer buffer(size);
  if (!buffer.valid()) return cannotRead(path.string() + ": too large to read");
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::read(file.get(), buffer.data() + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannotRead(path.string() + ": " + std::strerror(errno));
    if (n == 0) break;  // the file shrank since fstat: read what is there
    have += static_cast<std::size_t>(n);
  }
  return readSong({buffer.data(), have});
}

}  // namespace smf
