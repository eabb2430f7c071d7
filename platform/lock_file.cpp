#include "platform/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/runtime_dir.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// The lock file, opened without following a link planted at its name. A
// lock needs no write access: an existing file that may only be read is
// opened for reading.
int OpenLockFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) ThrowSystemError("open", path);
  return fd;
}

// True when a holder other than `fd`'s has the lock; drops what `fd` took.
// Closes `fd`.
bool HeldByOther(int fd, const std::string& path) {
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return true;
    throw SystemError(err, "flock", path);
  }
  close(fd);  // drops the shared lock just taken
  return false;
}

}  // namespace

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor drops the lock
}

std::optional<LockFile> LockFile::TryAcquire(std::string_view name) {
  return TryAcquireAt(RuntimePath(name));
}

std::optional<LockFile> LockFile::TryAcquireAt(const std::string& path) {
  int fd = OpenLockFile(path);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return std::nullopt;
    throw SystemError(err, "flock", path);
  }
  return LockFile(fd, path);
}

bool IsLockHeld(std::string_view name) {
  std::string path = RuntimePath(name);
  return HeldByOther(OpenLockFile(path), path);
}

bool IsLockHeldAt(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    ThrowSystemError("open", path);
  }
  return HeldByOther(fd, path);
}

}  // namespace platform
