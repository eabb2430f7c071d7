#include "Journalix/backup_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace journalix {
namespace {

namespace fs = std::filesystem;

// What goes to the disk at a time; the copy waits for the one before the
// last, so at most twice this is ours in the backup disk's cache.
constexpr off_t kChunk = off_t{1} << 20;
// Room kept beside the copy for the folder's own blocks.
constexpr unsigned long long kRoomMargin = 1ull << 20;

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
// between the two file systems.
std::error_code CopyRange(int in, int out, off_t offset, off_t length, bool& by_hand) {
  off_t in_at = offset;
  off_t out_at = offset;
  while (!by_hand && in_at < offset + length) {
    const ssize_t n =
        copy_file_range(in, &in_at, out, &out_at, static_cast<size_t>(offset + length - in_at), 0);
    if (n > 0) continue;
    if (n == 0) return std::make_error_code(std::errc::io_error);  // the file shrank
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

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::error_code RenameNew(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without the flag: look first (only our own thread makes
  // these names).
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return {};
}

std::error_code CopyWhole(const std::string& from, const std::string& to,
                          const std::function<bool()>& stopping) {
  const std::string folder = fs::path(to).parent_path().string();
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return LastError();
  const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return LastError();
  struct stat source;
  if (fstat(in.get(), &source) != 0) return LastError();
  struct statvfs room;
  if (fstatvfs(dir.get(), &room) == 0 &&
      static_cast<unsigned long long>(room.f_bavail) * room.f_frsize <
          static_cast<unsigned long long>(source.st_size) + kRoomMargin) {
    return std::make_error_code(std::errc::no_space_on_device);
  }

  const fs::path target(to);
  std::string copy =
      (target.parent_path() / ("." + target.filename().string() + kCopyMarker + "XXXXXX")).string();
  const Fd out(mkostemp(copy.data(), O_CLOEXEC));
  if (out.get() < 0) return LastError();
  // Held until the copy is in place or gone: a start's sweep leaves it alone.
  (void)flock(out.get(), LOCK_EX | LOCK_NB);
  std::error_code error;
  // The operator's mode of the log files, not mkostemp's 0600.
  if (fchmod(out.get(), source.st_mode & 07777) != 0) error = LastError();
  (void)posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  bool by_hand = false;
  for (off_t at = 0; !error && at < source.st_size; at += kChunk) {
    if (stopping && stopping()) {
      error = std::make_error_code(std::errc::operation_canceled);
      break;
    }
    const off_t length = std::min(kChunk, source.st_size - at);
    if ((error = CopyRange(in.get(), out.get(), at, length, by_hand))) break;
    // Start this megabyte on its way, and wait for the one before.
    (void)sync_file_range(out.get(), at, length, SYNC_FILE_RANGE_WRITE);
    if (at >= kChunk) {
      (void)sync_file_range(
          out.get(), at - kChunk, kChunk,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      (void)posix_fadvise(out.get(), at - kChunk, kChunk, POSIX_FADV_DONTNEED);
      (void)posix_fadvise(in.get(), at - kChunk, kChunk, POSIX_FADV_DONTNEED);
    }
  }
  if (!error && fsync(out.get()) != 0) error = LastError();
  if (!error) error = RenameNew(copy, to);
  if (error) {
    ::unlink(copy.c_str());
    return error;
  }
  // The rename is recorded before the caller removes the only other copy.
  if (fsync(dir.get()) != 0) return LastError();
  return {};
}

}  // namespace journalix
