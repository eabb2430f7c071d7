#include "Journalix/backup_copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace journalix {
namespace {

// What goes to the disk at a time; the copy waits for the one before the
// last, so at most twice this is ours in the backup disk's cache.
constexpr off_t kChunk = off_t{1} << 20;
// A copy's pieces on a slow disk: each taking about this long to go, none
// smaller than kSmallestPiece.
constexpr std::chrono::milliseconds kPieceTime{250};
constexpr off_t kSmallestPiece = off_t{16} << 10;
// The first copy's first piece: small, for a disk whose pace is not known
// yet; on a fast disk the pieces reach kChunk within a few.
constexpr off_t kFirstPiece = off_t{64} << 10;
// Room kept beside the copy for the folder's own blocks.
constexpr unsigned long long kRoomMargin = 1ull << 20;
// How long a piece's wait sleeps at most between two looks at its pages,
// and so how soon a stop ends it.
constexpr std::chrono::milliseconds kLongestLook{10};
// cachestat's number, one on every architecture; glibc has no wrapper yet.
constexpr long kCacheStat = 451;

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies [offset, offset + length) of `in` to the same place of `out`.
// `by_hand` is set, for the rest of the copy, where the kernel cannot copy
// between the two file systems; `in_failed` where reading `in` failed.
std::error_code CopyRange(int in, int out, off_t offset, off_t length, bool& by_hand,
                          bool& in_failed) {
  off_t in_at = offset;
  off_t out_at = offset;
  while (!by_hand && in_at < offset + length) {
    const ssize_t n =
        copy_file_range(in, &in_at, out, &out_at, static_cast<size_t>(offset + length - in_at), 0);
    if (n > 0) continue;
    if (n == 0) {  // the file shrank
      in_failed = true;
      return std::make_error_code(std::errc::io_error);
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return LastError();
    }
    by_hand = true;
  }
  static thread_local std::vector<char> buffer(static_cast<size_t>(kChunk));
  while (in_at < offset + length) {
    const ssize_t got =
        pread(in, buffer.data(),
              static_cast<size_t>(std::min<off_t>(kChunk, offset + length - in_at)), in_at);
    if (got < 0 && errno == EINTR) continue;
    in_failed = got <= 0;
    if (got < 0) return LastError();
    if (got == 0) return std::make_error_code(std::errc::io_error);
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = pwrite(out, buffer.data() + put, static_cast<size_t>(got - put), out_at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastError();
      put += n;
      out_at += n;
    }
    in_at += got;
  }
  return {};
}

// A regular file opened for reading, never through a link and never
// waiting on a FIFO's writer; -1 with errno set otherwise.
int OpenRegular(const char* name, int dir = AT_FDCWD) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

// Exactly `length` bytes at `at`; a file that ends before is an I/O error.
std::error_code ReadAll(int fd, char* buffer, size_t length, off_t at) {
  for (size_t got = 0; got < length;) {
    const ssize_t n = pread(fd, buffer + got, length - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    got += static_cast<size_t>(n);
  }
  return {};
}

std::error_code RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without the flag: look first (only our own threads make
  // these names).
  struct stat st;
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::make_error_code(std::errc::file_exists);
  }
  if (renameat(from_dir, from, to_dir, to) != 0) return LastError();
  return {};
}

// `prefix` and six random letters and digits; false with errno set when no
// randomness can be had.
bool RandomName(const std::string& prefix, std::string& name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  name = prefix;
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return true;
}

// ".<name>.partial-" and six random letters and digits.
bool HiddenName(const std::string& name, std::string& hidden) {
  return RandomName("." + name + kCopyMarker, hidden);
}

// Creates a file of a name RandomName makes of `prefix` in `dir`, 0600; -1
// with errno set when it cannot.
int CreateNew(int dir, const std::string& prefix, std::string& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!RandomName(prefix, made)) return -1;
    const int fd =
        ::openat(dir, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Creates ".<name>.partial-XXXXXX" in `dir` likewise.
int CreateHidden(int dir, const std::string& name, std::string& hidden) {
  return CreateNew(dir, "." + name + kCopyMarker, hidden);
}

// Whether an entry made in the folder `made_in` shows in the folder
// `looked_in`; false with `error` set when `made_in` takes none, or the
// other cannot be looked in. The name is new to both, so no cache of a
// view holds it, and the entry goes at once.
bool ShowsIn(int made_in, int looked_in, bool& shown, std::error_code& error) {
  std::string name;
  const int fd = CreateNew(made_in, ".LdxLog.same-", name);
  if (fd < 0) {
    error = LastError();
    return false;
  }
  ::close(fd);
  struct stat st;
  shown = fstatat(looked_in, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool told = shown || errno == ENOENT;
  if (!told) error = LastError();
  (void)unlinkat(made_in, name.c_str(), 0);
  return told;
}

// Whether the folder `fd` is a mount's root.
bool IsMountRoot(int fd) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // An older kernel: a mount's root lies on another device than its parent.
  struct stat self, parent;
  if (fstat(fd, &self) != 0 || fstatat(fd, "..", &parent, 0) != 0) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// The backup disk's pace, learned once: the size of the piece that went to
// it in about kPieceTime, where the last copy or flush ended.
std::atomic<off_t> learned_piece{kFirstPiece};

}  // namespace

bool Unwritten(int fd, off_t at, off_t length, uint64_t& dirty, uint64_t& under_writeback) {
  struct Range {
    uint64_t off;
    uint64_t len;
  };
  struct Counts {
    uint64_t cache, dirty, writeback, evicted, recently_evicted;
  };
  static std::atomic<bool> unknown{false};
  if (unknown.load(std::memory_order_relaxed)) return false;
  const Range range{static_cast<uint64_t>(at), static_cast<uint64_t>(length)};
  Counts counts{};
  if (syscall(kCacheStat, fd, &range, &counts, 0) != 0) {
    if (errno == ENOSYS) unknown.store(true, std::memory_order_relaxed);
    return false;
  }
  dirty = counts.dirty;
  under_writeback = counts.writeback;
  return true;
}

namespace {

// Sends a file's bytes to its disk in pieces, each waited for while the
// next is on its way: a stop's wait sees each piece as a step. On a very slow disk the pieces
// shrink until one takes about kPieceTime to go, and grow back on a fast one.
//
// A piece is waited for by looking at its pages, not in the kernel's wait:
// that wait cannot be cut, nor can the process end while a thread is in
// it, and a disk that slows down under a large piece (8 MB/s to 0.1) would
// hold it for many seconds. Once `cut` answers true the wait ends at once,
// the piece left on its way. A kernel that cannot tell (before 6.5) waits
// there, but no such wait begins once the stop has come.
class Pacer {
 public:
  // `in`, if any, is the file `out`'s bytes come from: its pages go from
  // the cache with theirs.
  Pacer(int out, int in, const std::function<bool()>& cut)
      : out_(out), in_(in), cut_(cut), piece_(learned_piece.load(std::memory_order_relaxed)) {}
  ~Pacer() { learned_piece.store(piece_, std::memory_order_relaxed); }
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // The size of the next piece.
  off_t piece() const { return piece_; }

  // Starts [at, at + length) on its way and waits for the piece before.
  // A write that failed is the result: a wait reports it once, and the
  // final fsync would then find the pages clean and answer 0;
  // std::errc::operation_canceled once `cut` answered true.
  std::error_code Send(off_t at, off_t length) {
    (void)sync_file_range(out_, at, length, SYNC_FILE_RANGE_WRITE);
    const std::error_code error = before_ > 0 ? WaitBefore() : std::error_code();
    before_at_ = at;
    before_ = length;
    return error;
  }

  // Waits for the last piece likewise: a final fsync then finds none of
  // the bytes left, only what the file system keeps of the file.
  std::error_code Finish() {
    if (before_ == 0) return {};
    const std::error_code error = WaitBefore();
    before_ = 0;
    return error;
  }

 private:
  std::error_code WaitBefore() {
    const auto began = std::chrono::steady_clock::now();
    if (!Written(before_at_, before_)) return std::make_error_code(std::errc::operation_canceled);
    // Nothing left to wait for (unless the kernel cannot tell): this only
    // collects a failed write's error.
    std::error_code error;
    if (sync_file_range(out_, before_at_, before_,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                            SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        errno != ESPIPE && errno != EINVAL && errno != ENOSYS) {
      error = LastError();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    (void)posix_fadvise(out_, before_at_, before_, POSIX_FADV_DONTNEED);
    if (in_ >= 0) (void)posix_fadvise(in_, before_at_, before_, POSIX_FADV_DONTNEED);
    // The next piece as large as goes in kPieceTime at the pace just seen
    // (at most twice this one: a wait that found the disk idle tells
    // little), in whole pieces of the smallest size.
    const auto nanos =
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    const off_t fits =
        static_cast<off_t>(static_cast<double>(before_) *
                           static_cast<double>(std::chrono::nanoseconds(kPieceTime).count()) /
                           static_cast<double>(nanos));
    piece_ = std::clamp(std::min(fits, 2 * piece_) / kSmallestPiece * kSmallestPiece,
                        kSmallestPiece, kChunk);
    return error;
  }

  // Whether the range's pages reached the disk before `cut` answered true.
  // Where the kernel cannot tell, true at once unless the stop has come:
  // the kernel's wait that follows is not begun once it has.
  bool Written(off_t at, off_t length) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      uint64_t dirty = 0, under_writeback = 0;
      if (!Unwritten(out_, at, length, dirty, under_writeback)) return !(cut_ && cut_());
      if (dirty + under_writeback == 0) return true;
      if (cut_ && cut_()) return false;
      // Pages the first start skipped (locked at that moment) go now.
      if (dirty > 0) (void)sync_file_range(out_, at, length, SYNC_FILE_RANGE_WRITE);
      std::this_thread::sleep_for(pause);
      pause = std::min(2 * pause, kLongestLook);
    }
  }

  int out_;
  int in_;
  const std::function<bool()>& cut_;
  off_t piece_;
  off_t before_at_ = 0;
  off_t before_ = 0;  // the piece on its way before this one
};

}  // namespace

BackupFolder::~BackupFolder() {
  if (fd_ >= 0) ::close(fd_);
}

BackupFolder::BackupFolder(BackupFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

BackupFolder& BackupFolder::operator=(BackupFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

BackupFolder BackupFolder::Open(const std::string& path, std::error_code& error, bool mount_point) {
  BackupFolder folder;
  folder.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  error = folder.fd_ < 0 ? LastError() : std::error_code();
  folder.path_ = path;
  // The folder below an unmounted disk's mount point: what went there would
  // be hidden once the disk is back.
  if (!error && mount_point && !IsMountRoot(folder.fd_)) {
    error = NotMounted();
    ::close(std::exchange(folder.fd_, -1));
  }
  return folder;
}

std::error_code NotMounted() { return std::error_code(ENOMEDIUM, std::generic_category()); }

namespace {

enum FolderAttribute { kAppendOnly = 1, kImmutable };

class FolderAttributeCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "folder attribute"; }
  std::string message(int value) const override {
    return value == kImmutable
               ? "the folder is immutable (its attribute forbids any change in it)"
               : "the folder is append-only (its attribute forbids renames and removals in it)";
  }
};

}  // namespace

std::error_code ForbiddenByAttribute(int dir) {
  static const FolderAttributeCategory category;
  int flags = 0;
  if (ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0) return {};
  if ((flags & FS_IMMUTABLE_FL) != 0) return std::error_code(kImmutable, category);
  if ((flags & FS_APPEND_FL) != 0) return std::error_code(kAppendOnly, category);
  return {};
}

bool IsMountPoint(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && IsMountRoot(fd.get());
}

Entry EntryOf(const BackupFolder& folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // What cannot be looked at is not known to be free.
    return errno == ENOENT ? Entry::kNone : Entry::kOther;
  }
  return S_ISREG(st.st_mode) ? Entry::kRegular : Entry::kOther;
}

bool OneFolder(const std::string& a, int b, std::error_code& error) {
  error.clear();
  const Fd folder(::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat sa, sb;
  if (folder.get() < 0 || fstat(folder.get(), &sa) != 0 || fstat(b, &sb) != 0) {
    error = LastError();
    return false;
  }
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // Another device: another folder, or this one shown by another file
  // system, which only its entries tell. A folder that takes no entry (a
  // read-only view) is looked at from the other side.
  bool shown = false;
  if (ShowsIn(folder.get(), b, shown, error)) return shown;
  const std::error_code first = error;
  if (ShowsIn(b, folder.get(), shown, error)) {
    error.clear();
    return shown;
  }
  error = first;
  return false;
}

bool OneFolder(const std::string& a, const std::string& b) {
  const Fd folder(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::error_code error;
  return folder.get() >= 0 && OneFolder(a, folder.get(), error);
}

std::error_code RenameNew(const std::string& from, const std::string& to) {
  return RenameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::error_code RenameNew(const std::string& from, const BackupFolder& folder,
                          const std::string& name) {
  return RenameAt(AT_FDCWD, from.c_str(), folder.fd(), name.c_str());
}

std::error_code RenameNewAt(int from_dir, const std::string& from, int to_dir,
                            const std::string& to) {
  return RenameAt(from_dir, from.c_str(), to_dir, to.c_str());
}

std::error_code CopyWhole(const std::string& from, const BackupFolder& folder,
                          const std::string& name, const std::function<bool()>& stopping,
                          bool& from_failed, const std::function<std::string()>& renumber,
                          FileId* placed, const std::function<bool()>& cut) {
  const int dir = folder.fd();
  from_failed = true;
  const Fd in(OpenRegular(from.c_str()));
  if (in.get() < 0) return LastError();
  struct stat source;
  if (fstat(in.get(), &source) != 0) return LastError();
  from_failed = false;
  // Its hidden copy could be neither renamed into place nor removed.
  if (const std::error_code forbidden = ForbiddenByAttribute(dir)) return forbidden;
  struct statvfs room;
  if (fstatvfs(dir, &room) == 0 &&
      static_cast<unsigned long long>(room.f_bavail) * room.f_frsize <
          static_cast<unsigned long long>(source.st_size) + kRoomMargin) {
    return std::make_error_code(std::errc::no_space_on_device);
  }

  std::string copy;
  const Fd out(CreateHidden(dir, name, copy));
  if (out.get() < 0) return LastError();
  // Held until the copy is in place or gone: a sweep leaves it alone.
  (void)flock(out.get(), LOCK_EX | LOCK_NB);
  std::error_code error;
  // The operator's mode of the log files, not the hidden name's 0600.
  if (fchmod(out.get(), source.st_mode & 07777) != 0) error = LastError();
  (void)posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  bool by_hand = false;
  Pacer pacer(out.get(), in.get(), cut);
  for (off_t at = 0; !error && at < source.st_size;) {
    if (stopping && stopping()) {
      error = std::make_error_code(std::errc::operation_canceled);
      break;
    }
    const off_t length = std::min(pacer.piece(), source.st_size - at);
    if ((error = CopyRange(in.get(), out.get(), at, length, by_hand, from_failed))) break;
    error = pacer.Send(at, length);
    at += length;
  }
  if (!error) error = pacer.Finish();
  if (!error && fsync(out.get()) != 0) error = LastError();
  if (!error) error = RenameAt(dir, copy.c_str(), dir, name.c_str());
  // Taken meanwhile (another host numbering files in the folder): the whole
  // copy takes another name rather than being made again.
  while (error == std::errc::file_exists && renumber) {
    const std::string next = renumber();
    if (next.empty()) break;
    error = RenameAt(dir, copy.c_str(), dir, next.c_str());
  }
  if (error) {
    // What the stop cut short is left, unheld, for the next start's sweep:
    // its pages are on their way to the disk, and removing it would wait
    // for them.
    if (error != std::errc::operation_canceled) ::unlinkat(dir, copy.c_str(), 0);
    return error;
  }
  struct stat made;
  if (placed && fstat(out.get(), &made) == 0) *placed = IdOf(made);
  // The rename is recorded before the caller removes the only other copy.
  if (fsync(dir) != 0) return LastError();
  return {};
}

std::error_code Compare(const std::string& path, const BackupFolder& folder,
                        const std::string& name, const std::function<bool()>& stopping,
                        Likeness& like) {
  like = Likeness::kOther;
  const Fd a(OpenRegular(path.c_str()));
  if (a.get() < 0) return LastError();
  struct stat sa, sb;
  if (fstat(a.get(), &sa) != 0) return LastError();
  // What cannot be read is no proof of a copy.
  const Fd b(OpenRegular(name.c_str(), folder.fd()));
  if (b.get() < 0 || fstat(b.get(), &sb) != 0) return {};
  // One file seen by two paths (a bind mount, a hard link) is no copy of
  // itself: removing one name would lose it.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
    like = Likeness::kSameFile;
    return {};
  }
  if (sa.st_size != sb.st_size) return {};
  (void)posix_fadvise(a.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  (void)posix_fadvise(b.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> left(static_cast<size_t>(kChunk)), right(static_cast<size_t>(kChunk));
  for (off_t at = 0; at < sa.st_size; at += kChunk) {
    if (stopping && stopping()) return std::make_error_code(std::errc::operation_canceled);
    const size_t length = static_cast<size_t>(std::min(kChunk, sa.st_size - at));
    if (std::error_code error = ReadAll(a.get(), left.data(), length, at)) return error;
    if (ReadAll(b.get(), right.data(), length, at)) return {};
    if (std::memcmp(left.data(), right.data(), length) != 0) return {};
    (void)posix_fadvise(b.get(), at, static_cast<off_t>(length), POSIX_FADV_DONTNEED);
  }
  like = Likeness::kSameBytes;
  return {};
}

std::error_code Checksum(int dir, const std::string& name, const std::function<bool()>& stopping,
                         uint64_t& size, uint32_t& crc) {
  const Fd fd(OpenRegular(name.c_str(), dir));
  if (fd.get() < 0) return LastError();
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return LastError();
  (void)posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(static_cast<size_t>(kChunk));
  uLong sum = crc32(0L, Z_NULL, 0);
  for (off_t at = 0; at < st.st_size; at += kChunk) {
    if (stopping && stopping()) return std::make_error_code(std::errc::operation_canceled);
    const size_t length = static_cast<size_t>(std::min(kChunk, st.st_size - at));
    if (std::error_code error = ReadAll(fd.get(), buffer.data(), length, at)) return error;
    sum = crc32(sum, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(length));
  }
  size = static_cast<uint64_t>(st.st_size);
  crc = static_cast<uint32_t>(sum);
  return {};
}

std::error_code Flush(int dir, const std::string& name, const std::function<bool()>& stopping,
                      FileId* flushed, const std::function<bool()>& cut) {
  const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return LastError();
  if (flushed) *flushed = IdOf(st);
  // The final fsync finds none of its bytes left: neither it nor a stop
  // waits for the whole file.
  Pacer pacer(fd.get(), -1, cut);
  for (off_t at = 0; at < st.st_size;) {
    if (stopping && stopping()) return std::make_error_code(std::errc::operation_canceled);
    const off_t length = std::min(pacer.piece(), st.st_size - at);
    if (const std::error_code error = pacer.Send(at, length)) return error;
    at += length;
  }
  if (const std::error_code error = pacer.Finish()) return error;
  if (fsync(fd.get()) != 0) return LastError();
  return {};
}

FileId IdOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

HiddenFolder::HiddenFolder(int dir, const std::string& name) : dir_(dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!HiddenName(name, name_)) break;
    if (mkdirat(dir_, name_.c_str(), 0700) == 0) {
      fd_ = ::openat(dir_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ >= 0) {
        (void)flock(fd_, LOCK_EX | LOCK_NB);
        return;
      }
      const int err = errno;
      unlinkat(dir_, name_.c_str(), AT_REMOVEDIR);
      errno = err;
      break;
    }
    if (errno != EEXIST) break;
  }
  error_ = LastError();
  name_.clear();
}

namespace {

// Removes the files in the folder `fd`, never a folder within nor through
// a link.
void RemoveFilesIn(int fd) {
  for (const std::string& name : NamesIn(fd)) (void)unlinkat(fd, name.c_str(), 0);
}

}  // namespace

std::vector<std::string> NamesIn(int dir) {
  std::vector<std::string> names;
  // A listing of its own: the folder's descriptor keeps its offset and flags.
  const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return names;
  DIR* folder = fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(folder);
  return names;
}

void HiddenFolder::Remove() {
  if (fd_ < 0) return;
  RemoveFilesIn(fd_);
  (void)unlinkat(dir_, name_.c_str(), AT_REMOVEDIR);
  ::close(std::exchange(fd_, -1));
}

void HiddenFolder::Leave() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

namespace {

// Whether the pages of the file `fd` are all on its disk, so that removing
// it waits for none of them: looked at without waiting. A page under
// writeback holds the removal in a kernel wait nothing cuts, and a dirty
// one may be taken for writeback by the kernel's flusher between the look
// and the removal; those go on their way now rather than when the flusher
// comes to them, up to half a minute later, so that a later look finds
// them written. No one writes an unheld copy any more, so a file found
// written stays written. Where the kernel cannot tell (before 6.5), true
// unless the stop has come: the removal may wait then, but none begins
// once it has.
bool OnItsDisk(int fd, const std::function<bool()>& stopping) {
  uint64_t dirty = 0, under_writeback = 0;
  // A length of 0 looks up to the end of the file.
  if (!Unwritten(fd, 0, 0, dirty, under_writeback)) return !(stopping && stopping());
  if (dirty > 0) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return dirty + under_writeback == 0;
}

}  // namespace

bool RemoveUnheldFile(int dir, const std::string& name, const std::function<bool()>& stopping) {
  const Fd fd(OpenRegular(name.c_str(), dir));
  // Gone, no regular file (a FIFO or a device must hold up nothing, and a
  // link is never followed), or a copy its maker still holds: being made.
  if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  if (!OnItsDisk(fd.get(), stopping)) return false;
  // Held until it is unlinked: another host's sweep that opens it
  // meanwhile finds it held, and leaves it to this one.
  (void)unlinkat(dir, name.c_str(), 0);
  return true;
}

bool RemoveUnheldFolder(int dir, const std::string& name, const std::function<bool()>& stopping) {
  const Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // An archive its maker still holds is being made.
  if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  bool left = false;
  for (const std::string& file : NamesIn(fd.get())) {
    struct stat st;
    if (fstatat(fd.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Removing the entry of a link, a FIFO or a device writes no page.
    if (S_ISREG(st.st_mode)) {
      const Fd opened(OpenRegular(file.c_str(), fd.get()));
      if (opened.get() < 0 && errno == ENOENT) continue;
      if (opened.get() < 0 || !OnItsDisk(opened.get(), stopping)) {
        left = true;
        continue;
      }
    }
    // Never a folder within: unlinkat without AT_REMOVEDIR leaves it.
    (void)unlinkat(fd.get(), file.c_str(), 0);
  }
  if (left) return false;
  (void)unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  return true;
}

}  // namespace journalix
