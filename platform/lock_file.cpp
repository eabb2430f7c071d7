#include "platform/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "platform/runtime_dir.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// Never through a link planted at the lock's name, and never waiting on a
// pipe planted there.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Closes `fd` and throws NotAFileError unless it is a plain file.
void RequireFile(int fd, const std::string& path) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int err = errno;
    close(fd);
    throw SystemError(err, "fstat", path);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw NotAFileError(path);
  }
}

// The lock file, made with `mode` when missing. A lock needs no write
// access: an existing file that may only be read is opened for reading.
// -1 when it may not be read either (EACCES).
int OpenLockFile(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, mode);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(path.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) {
    if (errno == EACCES) return -1;
    if (errno == EISDIR || errno == ELOOP || errno == ENXIO) throw NotAFileError(path);
    ThrowSystemError("open", path);
  }
  RequireFile(fd, path);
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

// Takes the exclusive lock on `fd`: false (and `fd` closed) when another
// holder has it.
bool TakeExclusive(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int err = errno;
  close(fd);
  if (err == EWOULDBLOCK) return false;
  throw SystemError(err, "flock", path);
}

// True when the system lists a flock on the file `info` describes: its
// device and inode in /proc/locks, which anyone may read. Waiters ("->")
// hold nothing. `unreadable` is thrown when the list cannot be read.
bool FlockListed(const struct stat& info, const std::system_error& unreadable) {
  std::ifstream locks("/proc/locks");
  if (!locks) throw unreadable;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, id;
    fields >> number >> kind >> advisory >> access >> pid >> id;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (kind == "FLOCK" &&
        sscanf(id.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) == 3 &&
        major_number == major(info.st_dev) && minor_number == minor(info.st_dev) &&
        inode == info.st_ino) {
      return true;
    }
  }
  return false;
}

// A flock on the folder `path` lies in, which takers hold while they open,
// lock or replace the file: -1 when the folder cannot be opened or locked.
int TakeFolderTurn(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A taker holds the turn for a few system calls. One held for seconds is
  // some other program's lock on the folder, which must not hold up a start:
  // the taker then goes without a turn, as where there is none.
  for (int tries = 0; tries < 5000; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    usleep(1000);
  }
  close(fd);
  return -1;
}

// In our folder turn, a file of ours, locked, in place of the file at
// `path` that we may not read (another user's, private), when no one holds
// that one: nullopt when someone does. A taker that has the old file open
// took its lock in its own turn, before ours, so /proc/locks lists it.
// Throws `unreadable` when the folder does not let us replace it.
std::optional<int> ReplaceUnreadable(const std::string& path, const std::system_error& unreadable) {
  struct stat old {};
  if (lstat(path.c_str(), &old) != 0) throw unreadable;
  if (!S_ISREG(old.st_mode)) throw NotAFileError(path);
  if (FlockListed(old, unreadable)) return std::nullopt;
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) throw unreadable;
    ThrowSystemError("mkostemp", temp);
  }
  if (fchmod(fd, 0644) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    close(fd);
    unlink(temp.c_str());
    if (err == EACCES || err == EROFS || err == EPERM) throw unreadable;
    throw SystemError(err, "rename", path);
  }
  return fd;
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
  std::string path = RuntimePath(name);
  const int fd = OpenLockFile(path, 0600);
  if (fd < 0) throw SystemError(EACCES, "open", path);
  if (!TakeExclusive(fd, path)) return std::nullopt;
  return LockFile(fd, std::move(path));
}

std::optional<LockFile> LockFile::TryAcquireAt(const std::string& path) {
  struct Turn {
    int fd;
    ~Turn() {
      if (fd >= 0) close(fd);  // ends the turn
    }
  } turn{TakeFolderTurn(path)};
  const int fd = OpenLockFile(path, 0644);
  if (fd < 0) {
    const std::system_error unreadable = SystemError(EACCES, "open", path);
    if (turn.fd < 0) throw unreadable;
    std::optional<int> replaced = ReplaceUnreadable(path, unreadable);
    if (!replaced) return std::nullopt;
    return LockFile(*replaced, path);
  }
  if (!TakeExclusive(fd, path)) return std::nullopt;
  // Made private by an older host, or under a narrow umask: every user who
  // may use the folder looks at this lock, and it holds nothing secret.
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 0044) != 0044) {
    (void)fchmod(fd, (info.st_mode & 07777) | 0044);
  }
  return LockFile(fd, path);
}

bool IsLockHeld(std::string_view name) {
  std::string path = RuntimePath(name);
  const int fd = OpenLockFile(path, 0600);
  if (fd < 0) throw SystemError(EACCES, "open", path);
  return HeldByOther(fd, path);
}

bool IsLockHeldAt(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return false;
    if (err == ELOOP || err == ENXIO) throw NotAFileError(path);
    const std::system_error unreadable = SystemError(err, "open", path);
    struct stat info {};
    if (err != EACCES || lstat(path.c_str(), &info) != 0) throw unreadable;
    if (!S_ISREG(info.st_mode)) throw NotAFileError(path);
    return FlockListed(info, unreadable);
  }
  RequireFile(fd, path);
  return HeldByOther(fd, path);
}

}  // namespace platform
