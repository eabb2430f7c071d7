// Lock files, in place of named mutexes: a program that must run once holds
// an exclusive flock on a file in the runtime folder (runtime_dir.h) for as
// long as it runs. The kernel drops the lock when the process ends, however
// it ends, so a crash never leaves a stale lock behind; the file itself may
// stay and means nothing on its own.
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

  const std::string& path() const { return path_; }

 private:
  LockFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

// True when some holder has the lock `name` now (also one in this process).
// Throws as TryAcquire.
bool IsLockHeld(std::string_view name);

}  // namespace platform
