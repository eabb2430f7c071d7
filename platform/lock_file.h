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

#include <functional>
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

// The lock file could not be opened (another user's, private) and the
// folder's turn, needed to put a file of ours in its place, stayed with
// another program for as long as a start may wait. what() names the file,
// the folder and what holds the turn.
class FolderTurnHeldError : public std::runtime_error {
 public:
  explicit FolderTurnHeldError(const std::string& what) : std::runtime_error(what) {}
};

// A file with more than one name (hard links). what() is "<path> has <n>
// names (hard links): " with why that harms a database and what to do.
class SeveralNamesError : public std::runtime_error {
 public:
  SeveralNamesError(const std::string& path, unsigned long names);
};

// A descriptor that holds a lock, with the path it was opened by: closing
// it, when the holder goes, drops the lock. Move-only.
class HeldDescriptor {
 public:
  HeldDescriptor(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  HeldDescriptor(HeldDescriptor&& other) noexcept;
  HeldDescriptor& operator=(HeldDescriptor&& other) noexcept;
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  ~HeldDescriptor();

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

class LockFile {
 public:
  // Moved, copied and destroyed as its descriptor: the lock goes with it.

  // Takes the lock `name` in the runtime folder (a private file, 0600)
  // without waiting. nullopt when another holder has it. Throws
  // std::system_error naming the call and the file when the runtime folder
  // or the file cannot be used, NotAFileError when the path holds no file.
  static std::optional<LockFile> TryAcquire(std::string_view name);
  // Takes the lock on the file at `path`, a lock that every user who may
  // use its folder can look at. The file is made 0644 when missing; an
  // empty file of ours that others may not read is made readable by them,
  // but one that holds anything (someone's private file moved there) is
  // locked as it is: its mode and content stay. A file that may not be
  // written (in a read-only folder) is locked all the same. A file we may
  // not even read (another user's, 0600) that no one holds is replaced by
  // one of ours, when the folder lets us. nullopt when another holder has
  // it; throws as TryAcquire.
  //
  // Takers serialise on a flock of the folder (its turn) while they open
  // and lock the file, so that a file is never replaced between a look that
  // found it free and a lock another taker takes on it. A turn held for
  // seconds is another program's flock on the folder: a taker that can open
  // the file then goes on without a turn, but one that must replace the
  // file waits for the turn up to kFolderTurnWait, telling `waiting` once
  // what it waits for, and then throws FolderTurnHeldError.
  //
  // A look (IsLockHeld*) holds the lock shared for a few system calls; a
  // taker that meets it tries again for a moment, so that a look never
  // turns a start away.
  static std::optional<LockFile> TryAcquireAt(
      const std::string& path, const std::function<void(const std::string&)>& waiting = {});

  // How long a taker that must replace the lock file waits for the folder's
  // turn. A start may wait that long: the manager and the run command wait
  // for a host without a deadline, and an operator who started one by hand
  // hears at once what it waits for. Other programs flock a folder for a
  // copy or a scan, which seldom takes longer; one that holds it beyond this
  // is named, and the host ends rather than serve beside a host it cannot
  // keep out.
  static constexpr int kFolderTurnWaitSeconds = 30;

  const std::string& path() const { return held_.path(); }

 private:
  LockFile(int fd, std::string path) : held_(fd, std::move(path)) {}

  HeldDescriptor held_;
};

// True when some holder has the lock `name` now (also one in this process).
// Throws as TryAcquire.
bool IsLockHeld(std::string_view name);

// True when some holder has the lock on the file at `path` (a reader that
// only looks, holding it shared, is none); false when
// there is no such file (or folder above it), which is never made here. A
// file we may not read is looked up by its device and inode among the
// system's flock holders (/proc/locks). Throws std::system_error naming the
// call and the file when it cannot be looked at, NotAFileError when the path
// holds no file.
bool IsLockHeldAt(const std::string& path);

// The database's own lock, which keeps one database file to one server
// host by whatever name each reaches it: a linked data folder or Database
// folder, a link to the file, a bind mount. A lock file beside a name sees
// only that name; this one is on the file itself.
//
// While it serves, the host holds an open file description of the file with
// an OFD write lock (F_OFD_SETLK) on one byte, kServedByte, that SQLite's
// own locks never touch. A look (IsFileServed) asks with F_OFD_GETLK, which
// takes no lock, so a look never turns a starting host away. Kernel locks
// belong to the file, not to a name or a PID namespace: a look through any
// name, from any namespace, sees the holder (the system's list of locks is
// filtered by PID namespace and is not used here).
//
// CRITICAL: closing ANY descriptor of a file drops every traditional POSIX
// (fcntl) lock the process holds on it, and SQLite's own locking is made of
// those. OFD locks are not dropped so. Hence:
//  - the host keeps this lock's descriptor open until after every SQLite
//    connection to the file has closed, and releases it last;
//  - a look (IsFileServed) opens, asks and closes before the process opens
//    SQLite on the file;
//  - nothing opens and closes the database with a plain descriptor while
//    SQLite connections to it are open in the same process.
//
// A file with more than one name (hard links) is never taken: SQLite keeps
// its log (-wal) and shared memory (-shm) beside the name it opened, so two
// names make two logs of one file, and a log replayed through the wrong name
// corrupts it.
class ServedFileLock {
 public:
  // Moved and destroyed as its descriptor: the lock goes with it.

  // Opens the file `path` reaches (links followed), read-write, and locks
  // it. nullopt when another holder has it. Throws NotAFileError when it is
  // no regular file, SeveralNamesError when it has more than one name, and
  // std::system_error naming the call and the file when it cannot be
  // opened for writing or locked.
  static std::optional<ServedFileLock> TryTake(const std::string& path);

  const std::string& path() const { return held_.path(); }

 private:
  ServedFileLock(int fd, std::string path) : held_(fd, std::move(path)) {}

  HeldDescriptor held_;
};

// The byte ServedFileLock locks. SQLite's unix locking takes, on the
// database file itself, only the bytes from 0x40000000 (its pending byte)
// to 0x40000201 (reserved, then 510 shared bytes); in WAL mode the rest of
// its locks lie on the -shm file. This byte lies far above those and above
// the largest file SQLite can address (about 2^48 bytes), so it meets
// neither SQLite's locks nor its data; a lock past the end of a file is
// allowed and changes nothing in it.
inline constexpr long long kServedByte = 1LL << 62;

// True when some process holds ServedFileLock on the file `path` reaches, by
// whatever name. False when there is no such file, when it is no regular
// file, or when this process may not read it (then it cannot open it as a
// database either). Throws std::system_error naming the call and the file
// when it cannot be asked. Takes no lock; see the CRITICAL note above.
bool IsFileServed(const std::string& path);

// Throws SeveralNamesError when the file `path` reaches has more than one
// name; nothing when it has one, or cannot be looked at.
void RequireOneName(const std::string& path);

}  // namespace platform
