// The copy of a log file into a backup folder on another file system, whole
// or not at all:
//
//   <backup>/.LdxLog_0002.db3.partial-XXXXXX   while it is made (flock-held)
//   <backup>/LdxLog_0002.db3                   once whole and flushed
//
// It is made by the thread beside the writer, never where records wait.
// Its data goes to the disk a megabyte at a time, so that a slow backup disk
// never holds more than a few megabytes of ours in the page cache, neither
// the final flush nor a stop waits long, and the copy does not push the
// rest of the machine's writes out of the cache.
//
// The backup folder is held open (BackupFolder) while a file goes into it:
// every name is then looked up in the folder that was opened, even when its
// path comes to name another folder (renamed away, a disk unmounted) or none.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace journalix {

// The hidden name's marker: ".<name>.partial-XXXXXX".
inline constexpr char kCopyMarker[] = ".partial-";

// A folder held open by a descriptor (close-on-exec); never created here.
class BackupFolder {
 public:
  BackupFolder() = default;
  ~BackupFolder();
  BackupFolder(BackupFolder&& other) noexcept;
  BackupFolder& operator=(BackupFolder&& other) noexcept;
  BackupFolder(const BackupFolder&) = delete;
  BackupFolder& operator=(const BackupFolder&) = delete;

  // Opens the folder `path` names now; `error` says why not.
  static BackupFolder Open(const std::string& path, std::error_code& error);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// What stands under a name in a folder, not following a link.
enum class Entry { kNone, kRegular, kOther };
Entry EntryOf(const BackupFolder& folder, const std::string& name);

// Copies the regular file `from` to `name` (which must not exist yet) in
// `folder`, under a hidden name first, with `from`'s mode, then renames it
// into place and flushes the folder. `from` is opened without following a
// link and without waiting on a FIFO. Looks at the room left first, so that
// a full disk costs nothing. A copy cut short (an error, or `stopping`
// answering true between two megabytes) is removed; the result is then the
// error, or std::errc::operation_canceled. A `name` that exists by the time
// the copy is whole is std::errc::file_exists, and is left as it is.
std::error_code CopyWhole(const std::string& from, const BackupFolder& folder,
                          const std::string& name, const std::function<bool()>& stopping);

// Whether the regular file `path` holds the same bytes as the regular file
// `name` in `folder`: sets `same`, or returns why they could not be read
// (std::errc::operation_canceled when `stopping` answered true).
std::error_code SameBytes(const std::string& path, const BackupFolder& folder,
                          const std::string& name, const std::function<bool()>& stopping,
                          bool& same);

// True when the two paths name one file or folder (one may be a link to the
// other); false when either is missing.
bool SameFile(const std::string& a, const std::string& b);

// Renames `from` to `to` unless `to` exists; never replaces a file.
std::error_code RenameNew(const std::string& from, const std::string& to);
// Renames `from` to `name` in `folder` likewise.
std::error_code RenameNew(const std::string& from, const BackupFolder& folder,
                          const std::string& name);

}  // namespace journalix
