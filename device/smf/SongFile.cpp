#include "device/smf/SongFile.h"

#include "device/smf/Header.h"
#include "device/smf/FileMapping.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace smf {

namespace {

LoadResult failed(ReadFailure kind, std::string reason) {
  LoadResult result;
  result.error = {kind, 0, std::move(reason)};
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
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Up to `size` bytes from `offset`, fewer at the end of the file or on an
// error (which the whole read below then reports).
std::size_t readAt(int fd, std::size_t offset, std::uint8_t* into, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::pread(fd, into + have, size - have, static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

std::size_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return SIZE_MAX;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

FileStamp stampFrom(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

bool stampFile(const std::filesystem::path& path, FileStamp& stamp) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  stamp = stampFrom(info);
  return true;
}

// The song keeps the file's bytes for as long as it plays: mapped where the
// file can be, else read into memory of its own.
LoadResult loadSongFile(const std::filesystem::path& path, FileStamp* stamp) {
  if (path.empty()) return failed(ReadFailure::CannotRead, "no file name");
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return failed(ReadFailure::CannotRead, path.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed(ReadFailure::CannotRead, path.string() + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return failed(ReadFailure::CannotRead, path.string() + ": is a directory");
  if (!S_ISREG(info.st_mode)) return failed(ReadFailure::CannotRead, path.string() + ": not a regular file");
  const auto size = static_cast<std::size_t>(info.st_size);
  if (stamp != nullptr) *stamp = stampFrom(info);

  // The header first, a few bytes at a time: a file that cannot be a song
  // costs no more than that.
  Header header;
  LoadResult checked;
  checked.error = readHeader(
      [&file](std::size_t offset, std::uint8_t* into, std::size_t n) { return readAt(file.get(), offset, into, n); },
      size, header);
  if (!checked.ok()) return checked;

  // More than the machine's memory can never be held, whatever the kernel
  // would promise for a mapping.
  if (size > physicalMemory()) return failed(ReadFailure::TooBig, path.string() + ": bigger than the memory");
  if (std::shared_ptr<const std::uint8_t> mapped = mapFile(file.get(), size)) {
    const std::uint8_t* data = mapped.get();
    LoadResult result = readSong(std::move(mapped), {data, size});
    if (result.ok()) result.song.source = std::make_shared<const SourceFile>(file.release(), stampFrom(info));
    return result;
  }
  std::shared_ptr<std::uint8_t[]> buffer;
  try {
    buffer = std::make_shared_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return failed(ReadFailure::TooBig, path.string() + ": too big for the memory at hand");
  }
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::read(file.get(), buffer.get() + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ReadFailure::CannotRead, path.string() + ": " + std::strerror(errno));
    if (n == 0) break;  // the file shrank since fstat: read what is there
    have += static_cast<std::size_t>(n);
  }
  return readSong(std::shared_ptr<const std::uint8_t>(buffer, buffer.get()), {buffer.get(), have});
}

}  // namespace smf
