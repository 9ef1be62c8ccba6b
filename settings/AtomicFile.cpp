#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

namespace settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMarker = ".saving-";
constexpr std::string_view kTemporaryUniquePart = "XXXXXX";
constexpr int kMaxLinkHops = 40;  // the kernel's own limit

// Where a chain of symbolic links ends; the path itself when it is no link.
// Nullopt for a loop or a link that cannot be read.
std::optional<fs::path> finalTarget(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path next = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

bool isTemporaryOf(const std::string& name, const std::string& temporaryPrefix) {
  return name.size() == temporaryPrefix.size() + kTemporaryUniquePart.size() &&
         name.starts_with(temporaryPrefix);
}

// A save holds a lock on its temporary file until the rename, and the kernel
// drops the lock of a killed one: an unlocked temporary file is left over.
void removeStaleTemporaries(const fs::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTemporaryMarker);
  std::error_code error;
  for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& candidate = it->path();
    if (!isTemporaryOf(candidate.filename().string(), prefix)) continue;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(candidate.c_str());
    ::close(fd);
  }
}

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const auto written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

mode_t modeForNewFile() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// The mode the replacement gets; nullopt when the file must be left alone. A
// missing file may be created; an existing one is replaced only when it is a
// regular file that we may write, as an in-place writer could.
std::optional<mode_t> modeForReplacement(const fs::path& target) {
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) != 0)
    return errno == ENOENT ? std::optional(modeForNewFile()) : std::nullopt;
  if (!S_ISREG(existing.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return std::nullopt;
  return existing.st_mode & 07777;
}

}  // namespace

bool replaceFileAtomically(const fs::path& file, std::string_view content) {
  if (file.empty()) return false;  // no file: its temporary would land in the current folder
  const auto target = finalTarget(file);
  if (!target) return false;
  const auto mode = modeForReplacement(*target);
  if (!mode) return false;
  removeStaleTemporaries(*target);

  std::string temporary =
      target->string() + std::string(kTemporaryMarker) + std::string(kTemporaryUniquePart);
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::flock(fd, LOCK_EX) == 0 && writeAll(fd, content) &&
                       ::fchmod(fd, *mode) == 0 && ::fsync(fd) == 0;
  const bool renamed = written && std::rename(temporary.c_str(), target->c_str()) == 0;
  if (!renamed) ::unlink(temporary.c_str());
  ::close(fd);  // only now: the lock keeps other saves' clean-up away until the rename
  return renamed;
}

}  // namespace settings
