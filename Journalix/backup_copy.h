// The copy of a log file into a backup folder on another file system, whole
// or not at all:
//
//   <backup>/.LdxLog_0002.db3.partial-XXXXXX   while it is made (flock-held),
//                                              or unheld once a stop cut it
//                                              short, for the next start's
//                                              sweep (RemoveUnheldFile)
//   <backup>/LdxLog_0002.db3                   once whole and flushed
//
// It is made by the thread beside the writer, never where records wait.
// Its data goes to the disk a megabyte at a time (on a disk so slow that a
// megabyte takes longer than a quarter second, in pieces down to 16 KiB
// that take about that), so that a slow backup disk never holds more than
// a few megabytes of ours in the page cache, neither the final flush nor a
// stop waits long, and the copy does not push the rest of the machine's
// writes out of the cache. A file written by another (an archive 7za made)
// is flushed in such pieces too, at the pace the copies learned.
//
// The backup folder is held open (BackupFolder) while a file goes into it:
// every name is then looked up in the folder that was opened, even when its
// path comes to name another folder (renamed away, a disk unmounted) or none.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace journalix {

// The hidden name's marker: ".<name>.partial-XXXXXX".
inline constexpr char kCopyMarker[] = ".partial-";

// A mount point with no disk on it.
std::error_code NotMounted();

// Why the attribute of the folder `dir` keeps copies out of it: append-only
// (no rename or removal in it) or immutable (no change at all). Nothing
// where it allows them, or its file system has no such attributes.
std::error_code ForbiddenByAttribute(int dir);

// A folder held open by a descriptor (close-on-exec); never created here.
class BackupFolder {
 public:
  BackupFolder() = default;
  ~BackupFolder();
  BackupFolder(BackupFolder&& other) noexcept;
  BackupFolder& operator=(BackupFolder&& other) noexcept;
  BackupFolder(const BackupFolder&) = delete;
  BackupFolder& operator=(const BackupFolder&) = delete;

  // Opens the folder `path` names now; `error` says why not. With
  // `mount_point`, the folder is a disk's mount point and takes files only
  // while a file system is mounted on it: otherwise `error` is kNotMounted,
  // and nothing goes into the folder below.
  static BackupFolder Open(const std::string& path, std::error_code& error,
                           bool mount_point = false);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Whether a file system is mounted on the folder `path` (it is a mount's
// root), as the kernel tells it: the mount-root attribute, else a device
// other than its parent's.
bool IsMountPoint(const std::string& path);

// What stands under a name in a folder, not following a link.
enum class Entry { kNone, kRegular, kOther };
Entry EntryOf(const BackupFolder& folder, const std::string& name);

// Which file a name led to: its device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};
FileId IdOf(const struct stat& st);

// Copies the regular file `from` to `name` (which must not exist yet) in
// `folder`, under a hidden name first, with `from`'s mode, then renames it
// into place and flushes the folder. `from` is opened without following a
// link and without waiting on a FIFO. Looks at the folder's attribute and
// the room left first, so that a folder that forbids the rename, or a full
// disk, costs nothing. `stopping` is asked between two pieces (a step each),
// `cut` while a piece's wait goes on, often (never a step): either
// answering true ends the copy with std::errc::operation_canceled, its
// pieces left on their way, and the hidden copy is left, unheld, for the
// next start's sweep (removing a file whose pages are on their way to a
// slow disk waits for them). A copy an error cut short is removed; the result
// is the error. Where `name` exists by the time
// the copy is whole, `renumber` (if given) is asked for another name in the
// folder and the finished copy is renamed to that, and so on; once it
// answers empty (or without it) the copy is removed and the result is
// std::errc::file_exists, the entries left as they are. `from_failed` tells whether an error
// was `from`'s (it could not be opened or read) rather than the folder's.
// `placed`, if given, is set to the copy's identity once it is under its
// name: where the folder's flush then fails, it stands there unproven.
std::error_code CopyWhole(const std::string& from, const BackupFolder& folder,
                          const std::string& name, const std::function<bool()>& stopping,
                          bool& from_failed, const std::function<std::string()>& renumber = {},
                          FileId* placed = nullptr, const std::function<bool()>& cut = {});

// How the regular file `path` stands to the entry `name` in `folder`.
enum class Likeness {
  kOther,      // another file, or one that cannot be read: not a copy
  kSameBytes,  // another file with the same bytes: a copy
  kSameFile,   // the very same file, seen by another path: never a copy
};
// Sets `like`, or returns why `path` could not be read
// (std::errc::operation_canceled when `stopping` answered true).
std::error_code Compare(const std::string& path, const BackupFolder& folder,
                        const std::string& name, const std::function<bool()>& stopping,
                        Likeness& like);

// The size and CRC-32 of the regular file `name` in the folder `dir` (or a
// path, with AT_FDCWD), read once, a megabyte at a time;
// std::errc::operation_canceled when `stopping` answered true between two.
std::error_code Checksum(int dir, const std::string& name, const std::function<bool()>& stopping,
                         uint64_t& size, uint32_t& crc);

// Writes the regular file `name` of the folder `dir` to its disk, opened
// without following a link: a copy or an archive that proves another file
// is on the disk before that file goes. It goes in pieces paced as a
// copy's, then an fsync; std::errc::operation_canceled when `stopping`
// answered true between two pieces or `cut` during a piece's wait (as for
// CopyWhole), the pieces left on their way. `flushed`, if given, is set to the
// identity of the file opened. A flush that failed is no proof however a
// later one ends: Linux reports a failed write once and marks its pages
// clean.
std::error_code Flush(int dir, const std::string& name, const std::function<bool()>& stopping,
                      FileId* flushed = nullptr, const std::function<bool()>& cut = {});

// A folder ".<name>.partial-XXXXXX" in `dir` for an archive under way, held
// (flock) while open: a sweep leaves it alone. The archive is
// renamed out of it into place only once whole.
class HiddenFolder {
 public:
  // Makes it; check error().
  HiddenFolder(int dir, const std::string& name);
  ~HiddenFolder() { Remove(); }
  // Removes it, with whatever it still holds.
  void Remove();
  // Lets go of it, leaving what it holds to the next start's sweep:
  // removing a file whose pages are on their way to a slow disk waits for
  // them.
  void Leave();
  HiddenFolder(const HiddenFolder&) = delete;
  HiddenFolder& operator=(const HiddenFolder&) = delete;

  const std::error_code& error() const { return error_; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  int dir_;
  int fd_ = -1;
  std::string name_;
  std::error_code error_;
};

// The pages of [at, at + length) of the file `fd` that are not on its disk
// yet, dirty or under writeback, looked at without waiting for them
// (cachestat, Linux 6.5); a length of 0 looks up to the end of the file.
// False where the kernel cannot tell.
bool Unwritten(int fd, off_t at, off_t length, uint64_t& dirty, uint64_t& under_writeback);

// The names in the folder `dir` but "." and ".."; none where it cannot be
// listed.
std::vector<std::string> NamesIn(int dir);

// Removes the regular file `name` of the folder `dir` (a hidden copy a
// stop cut short, or a killed move left), opened without following a link
// and without waiting on a FIFO, unless another process holds it (flock):
// its maker, another host sharing the folder. It never waits for the
// file's pages: removing a file whose pages are on their way to a slow
// disk waits in the kernel until they are written, a wait nothing cuts,
// not even the process's exit. So a file whose pages are not all on its
// disk (told without waiting, Linux 6.5 and later) is left as it is, its
// dirty pages sent on their way, and the answer is false: ask again later.
// Where the kernel cannot tell, it is removed however long that waits,
// unless `stopping` answered true first (false then too). True once
// nothing is left to do: removed, held, gone, or no regular file.
bool RemoveUnheldFile(int dir, const std::string& name, const std::function<bool()>& stopping);

// The same for the folder `name` in `dir` of an archive under way and the
// files in it (never a folder within, nor a link's target): each file
// removed once its pages are on its disk, and the folder once they all
// are; false while any is left.
bool RemoveUnheldFolder(int dir, const std::string& name, const std::function<bool()>& stopping);

// True when the folder `a` and the folder `b` (held open) are one folder,
// however each is shown: one by device and inode (a link, a bind mount), or
// one in which an entry made in the other shows, which tells a view of it
// through another file system (a FUSE mount, a network export of itself)
// whose device differs. The entry (".LdxLog.same-XXXXXX", empty) is made in
// `a`, or where `a` takes none in `b`, and removed at once. Where neither
// takes one, `error` says why and the answer is false: nothing is known.
bool OneFolder(const std::string& a, int b, std::error_code& error);
// The same for two paths; false also when either is missing.
bool OneFolder(const std::string& a, const std::string& b);

// Renames `from` to `to` unless `to` exists; never replaces a file.
std::error_code RenameNew(const std::string& from, const std::string& to);
// Renames `from` to `name` in `folder` likewise.
std::error_code RenameNew(const std::string& from, const BackupFolder& folder,
                          const std::string& name);
// Renames `from` in the folder `from_dir` to `to` in `to_dir` likewise.
std::error_code RenameNewAt(int from_dir, const std::string& from, int to_dir,
                            const std::string& to);

}  // namespace journalix
