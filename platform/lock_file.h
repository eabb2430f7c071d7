// Lock files, in place of named mutexes: a program that must run once holds
// an exclusive flock on a file in the runtime folder (runtime_dir.h), or on
// a file of the folder it must have to itself, for as long as it runs. The
// kernel drops the lock when the process ends, however it ends, so a crash
// never leaves a stale lock behind; the file itself may stay and means
// nothing on its own.
//
// Thread-safety: the functions may be called from any thread. A LockFile
// holds its lock until it is destroyed.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Held by the server host while it runs; the updater refuses to run while
// it is held.
inline constexpr char kHostLockName[] = "HttpLodes_InitInstance.lock";

// Something other than a file at a lock file's path (a folder, a link, a
// pipe): what one program would lock there, another would not see, so no
// lock is taken or looked for. what() is "<path> is not a file".
class NotAFileError : public std::runtime_error {
 public:
  explicit NotAFileError(const std::string& path)
      : std::runtime_error(path + " is not a file"), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class LockFile {
 public:
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();  // releases the lock

  // Takes the lock `name` in the runtime folder (a private file, 0600)
  // without waiting. nullopt when another holder has it. Throws
  // std::system_error naming the call and the file when the runtime folder
  // or the file cannot be used, NotAFileError when the path holds no file.
  static std::optional<LockFile> TryAcquire(std::string_view name);
  // Takes the lock on the file at `path`, a lock that every user who may
  // use its folder can look at, without waiting. The file is made 0644 when
  // missing; a file of ours that others may not read is made readable by
  // them. A file that may not be written (in a read-only folder) is locked
  // all the same. A file we may not even read (another user's, 0600) that
  // no one holds is replaced by one of ours, when the folder lets us.
  // nullopt when another holder has it; throws as TryAcquire.
  //
  // Takers serialise on a flock of the folder while they open and lock the
  // file, so that a file is never replaced between a look that found it
  // free and a lock another taker takes on it.
  static std::optional<LockFile> TryAcquireAt(const std::string& path);

  const std::string& path() const { return path_; }

 private:
  LockFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

// True when some holder has the lock `name` now (also one in this process).
// Throws as TryAcquire.
bool IsLockHeld(std::string_view name);

// True when some holder has the lock on the file at `path`; false when
// there is no such file (or folder above it), which is never made here. A
// file we may not read is looked up by its device and inode among the
// system's flock holders (/proc/locks). Throws std::system_error naming the
// call and the file when it cannot be looked at, NotAFileError when the path
// holds no file.
bool IsLockHeldAt(const std::string& path);

}  // namespace platform
