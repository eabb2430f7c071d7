#include "platform/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/runtime_dir.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// Never through a link planted at the lock's name, and never waiting on a
// pipe planted there.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Closes `fd` and throws NotAFileError unless it is a plain file; what
// fstat says of it when it is.
struct stat RequireFile(int fd, const std::string& path) {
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
  return info;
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

// A look holds a lock shared for a few system calls; a taker that meets it
// tries again for up to this long. A process pre-empted in the middle of a
// look on a loaded machine holds it longer than a moment, so the bound is
// generous: a holder that is really there is seen at once where the
// system lists it (HolderListed), and otherwise costs a start this much.
constexpr std::chrono::milliseconds kLookMoment{3000};

using Clock = std::chrono::steady_clock;

// The flocks the system lists on the file `info` describes: the pid and
// whether each is exclusive. Waiters ("->") hold nothing. nullopt when the
// list cannot be read. The list holds only the locks of processes in our
// PID namespace.
struct ListedFlock {
  long pid;
  bool exclusive;
};
std::optional<std::vector<ListedFlock>> ListedFlocks(const struct stat& info) {
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  std::vector<ListedFlock> listed;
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
      listed.push_back({atol(pid.c_str()), access == "WRITE"});
    }
  }
  return listed;
}

// Whether `listed` holds an exclusive flock: a holder, where a shared one is
// only a look. nullopt when the list could not be read.
std::optional<bool> ListsHolder(const std::optional<std::vector<ListedFlock>>& listed) {
  if (!listed) return std::nullopt;
  return std::any_of(listed->begin(), listed->end(),
                     [](const ListedFlock& entry) { return entry.exclusive; });
}

// True when the system lists an exclusive flock on the file `info`
// describes. Throws `unreadable` when the list cannot be read.
bool HolderListed(const struct stat& info, const std::system_error& unreadable) {
  const std::optional<bool> listed = ListsHolder(ListedFlocks(info));
  if (!listed) throw unreadable;
  return *listed;
}

// "pid <n> (<program>)" for each process the system lists with a flock on
// the file `info` describes; what to say when it lists none.
std::string FlockHolders(const struct stat& info) {
  std::optional<std::vector<ListedFlock>> listed = ListedFlocks(info);
  std::string holders;
  for (const ListedFlock& entry : listed ? *listed : std::vector<ListedFlock>{}) {
    std::string program;
    std::ifstream comm("/proc/" + std::to_string(entry.pid) + "/comm");
    std::getline(comm, program);
    holders += (holders.empty() ? "pid " : ", pid ") + std::to_string(entry.pid) +
               (program.empty() ? "" : " (" + program + ")");
  }
  if (!holders.empty()) return holders;
  return "a process that /proc/locks does not show (of another PID namespace)";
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
// holder has it. A look's shared hold is waited out (kLookMoment).
bool TakeExclusive(int fd, const std::string& path) {
  const Clock::time_point until = Clock::now() + kLookMoment;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int err = errno;
    if (err == EINTR) continue;
    bool held = err == EWOULDBLOCK;
    if (held && Clock::now() < until) {
      struct stat info {};
      if (fstat(fd, &info) != 0 || !ListsHolder(ListedFlocks(info)).value_or(false)) {
        usleep(2000);
        continue;
      }
    }
    close(fd);
    if (held) return false;
    throw SystemError(err, "flock", path);
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The flock on the folder a lock file lies in, which takers hold while they
// open, lock or replace the file. Ended when the object goes.
class FolderTurn {
 public:
  explicit FolderTurn(const std::string& path)
      : folder_(FolderOf(path)), fd_(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderTurn() {
    if (fd_ >= 0) close(fd_);  // ends the turn
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

  // Waits for the turn until `until`: true once it is ours. False when it
  // stayed with another holder (busy()), or the folder cannot be opened or
  // locked at all (then there is no turn to wait for).
  bool Take(Clock::time_point until) {
    while (fd_ >= 0 && !taken_) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        taken_ = true;
      } else if (errno != EWOULDBLOCK && errno != EINTR) {
        close(fd_);
        fd_ = -1;
      } else if (Clock::now() >= until) {
        return false;
      } else {
        usleep(1000);
      }
    }
    return taken_;
  }
  bool taken() const { return taken_; }
  bool busy() const { return fd_ >= 0 && !taken_; }
  const std::string& folder() const { return folder_; }
  // Who the system lists as holding the folder's flock.
  std::string Holders() const {
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) return "a process the system does not name";
    return FlockHolders(info);
  }

 private:
  std::string folder_;
  int fd_;
  bool taken_ = false;
};

// In our folder turn, a file of ours, locked, in place of the file at
// `path` that we may not read (another user's, private), when no one holds
// that one: nullopt when someone does. A taker that has the old file open
// took its lock in its own turn, before ours, so /proc/locks lists it.
// Throws `unreadable` when the folder does not let us replace it.
std::optional<int> ReplaceUnreadable(const std::string& path, const std::system_error& unreadable) {
  struct stat old {};
  if (lstat(path.c_str(), &old) != 0) throw unreadable;
  if (!S_ISREG(old.st_mode)) throw NotAFileError(path);
  if (HolderListed(old, unreadable)) return std::nullopt;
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

HeldDescriptor::HeldDescriptor(HeldDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldDescriptor& HeldDescriptor::operator=(HeldDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

HeldDescriptor::~HeldDescriptor() {
  // The last descriptor of its open file description: a flock or an OFD
  // lock taken through it goes.
  if (fd_ >= 0) close(fd_);
}

std::optional<LockFile> LockFile::TryAcquire(std::string_view name) {
  std::string path = RuntimePath(name);
  const int fd = OpenLockFile(path, 0600);
  if (fd < 0) throw SystemError(EACCES, "open", path);
  if (!TakeExclusive(fd, path)) return std::nullopt;
  return LockFile(fd, std::move(path));
}

std::optional<LockFile> LockFile::TryAcquireAt(
    const std::string& path, const std::function<void(const std::string&)>& waiting) {
  const Clock::time_point start = Clock::now();
  FolderTurn turn(path);
  // A taker holds the turn for a few system calls. One held for seconds is
  // some other program's lock on the folder, which must not hold up a start
  // where the file can be opened: the taker then goes without a turn, as
  // where there is none.
  turn.Take(start + std::chrono::seconds(5));
  const int fd = OpenLockFile(path, 0644);
  if (fd < 0) {
    const std::system_error unreadable = SystemError(EACCES, "open", path);
    if (turn.busy()) {
      // Without the turn the file cannot be replaced safely, and without
      // replacing it no second host is kept out: a host of our namespace
      // that holds it is seen now, else the turn is waited for.
      struct stat old {};
      if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
          ListsHolder(ListedFlocks(old)).value_or(false)) {
        return std::nullopt;
      }
      if (waiting) waiting(turn.Holders());
      if (!turn.Take(start + std::chrono::seconds(kFolderTurnWaitSeconds))) {
        throw FolderTurnHeldError(path + " cannot be opened (" + unreadable.code().message() +
                                  "), and the flock on its folder " + turn.folder() +
                                  " that replacing it needs stayed with " + turn.Holders() +
                                  " for " + std::to_string(kFolderTurnWaitSeconds) + " s");
      }
    }
    if (!turn.taken()) throw unreadable;
    std::optional<int> replaced = ReplaceUnreadable(path, unreadable);
    if (!replaced) return std::nullopt;
    return LockFile(*replaced, path);
  }
  if (!TakeExclusive(fd, path)) return std::nullopt;
  // A taker without the turn may have opened a file that another, in its
  // turn, replaced before our lock came: the new one is locked by its
  // replacer, who found the old one free.
  struct stat held {};
  struct stat named {};
  if (!turn.taken() && fstat(fd, &held) == 0 &&
      (lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
       named.st_ino != held.st_ino)) {
    close(fd);
    return std::nullopt;
  }
  // Made private by an older host, or under a narrow umask: every user who
  // may use the folder looks at this lock. Only an empty file of ours with
  // no other name is opened to them: one that holds anything may be a
  // private file moved here, whose content must stay as private as it was.
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink == 1 &&
      info.st_uid == geteuid() && (info.st_mode & 0044) != 0044) {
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
    return HolderListed(info, unreadable);
  }
  RequireFile(fd, path);
  return HeldByOther(fd, path);
}

SeveralNamesError::SeveralNamesError(const std::string& path, unsigned long names)
    : std::runtime_error(path + " has " + std::to_string(names) +
                         " names (hard links): SQLite keeps one log (-wal) per name, so writes "
                         "through two names corrupt the database: remove the other name, or put "
                         "a copy in its place (find -samefile " +
                         path + ", run at the top of its file system, lists the names)") {}

namespace {

struct flock ServedByteLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(kServedByte);
  lock.l_len = 1;
  lock.l_pid = 0;  // as OFD locks require
  return lock;
}

}  // namespace

std::optional<ServedFileLock> ServedFileLock::TryTake(const std::string& path) {
  // Never waiting on a pipe planted at the name.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == EISDIR || errno == ENXIO) throw NotAFileError(path);
    ThrowSystemError("open", path);
  }
  const struct stat info = RequireFile(fd, path);
  if (info.st_nlink > 1) {
    close(fd);
    throw SeveralNamesError(path, static_cast<unsigned long>(info.st_nlink));
  }
  struct flock lock = ServedByteLock(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int err = errno;
    close(fd);
    if (err == EAGAIN || err == EACCES) return std::nullopt;
    throw SystemError(err, "fcntl(F_OFD_SETLK)", path);
  }
  return ServedFileLock(fd, path);
}

bool IsFileServed(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM || err == ENXIO) {
      return false;
    }
    throw SystemError(err, "open", path);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  // Asks without locking: a look never stands in a taker's way.
  struct flock probe = ServedByteLock(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
    const int err = errno;
    close(fd);
    throw SystemError(err, "fcntl(F_OFD_GETLK)", path);
  }
  close(fd);
  return probe.l_type != F_UNLCK;
}

void RequireOneName(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
    throw SeveralNamesError(path, static_cast<unsigned long>(info.st_nlink));
  }
}

}  // namespace platform
