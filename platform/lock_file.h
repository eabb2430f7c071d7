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
#include <string>
#include <string_view>

namespace platform {

// Held by the server host while it runs; the updater refuses to run while
// it is held.
inline constexpr char kHostLockName[] = "HttpLodes_InitInstance.lock";

class LockFile {
 public:
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();  // releases the lock

  // Takes the lock `name` in the runtime folder without waiting. nullopt
  // when another holder has it. Throws std::system_error naming the call
  // and the file when the runtime folder or the file cannot be used.
  static std::optional<LockFile> TryAcquire(std::string_view name);
  // Takes the lock on the file at `path`, made (0600) when missing, without
  // waiting. A file that may not be written (in a read-only folder) is
  // locked all the same. nullopt when another holder has it; throws as
  // TryAcquire.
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
// there is no such file (or folder above it), which is never made here. Throws
// std::system_error naming the call and the file when it cannot be read.
bool IsLockHeldAt(const std::string& path);

}  // namespace platform
