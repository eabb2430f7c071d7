/*
 * Keeps an append-only log whose descriptor fd_ and byte count size_ describe the current
 * Logwarden.log. Append compares size_ plus the new line against the limit and calls Rotate to
 * shift the numbered files up. The next Append then reopens the file lazily through Open.
 * NewestLines reads the files back by path, newest file first, without touching the open
 * descriptor.
 */
#include "tools/Logwarden/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>

#include "platform/fs.h"
#include "platform/system_error.h"

namespace logwarden {

RotatingLog::RotatingLog(std::string folder, size_t max_bytes)
    : folder_(std::move(folder)), max_bytes_(max_bytes) {
  if (!platform::CreateDirectories(folder_, 0700)) platform::ThrowSystemError("mkdir", folder_);
  if (!Open()) platform::ThrowSystemError("open", Path());
}

RotatingLog::~RotatingLog() {
  if (fd_ >= 0) close(fd_);
}

std::string RotatingLog::Path(int n) const {
  return folder_ + (n == 0 ? "/Logwarden.log" : "/Logwarden." + std::to_string(n) + ".log");
}

bool RotatingLog::Open() {
  // O_APPEND puts each write at the current end of the file; O_NOFOLLOW refuses a symbolic link in
  // place of the file.
  fd_ = open(Path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  struct stat info {};
  if (fstat(fd_, &info) == 0) {
    // size_ starts from the existing length, so a restart keeps counting toward the same limit.
    size_ = static_cast<size_t>(info.st_size);
    // A file of an earlier run with a wider mode is narrowed: it holds the
    // system's log lines.
    if ((info.st_mode & 0777) != 0600) (void)fchmod(fd_, 0600);
  }
  return true;
}

void RotatingLog::Rotate() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Dropping the oldest name first frees it; renaming from 4 down to 0 never overwrites a file not
  // yet moved, and a missing file's rename just fails.
  std::remove(Path(kRotatedFiles).c_str());
  for (int n = kRotatedFiles - 1; n >= 0; --n) std::rename(Path(n).c_str(), Path(n + 1).c_str());
  size_ = 0;
}

bool RotatingLog::Append(std::string_view line) {
  // The size_ > 0 test lets a line longer than the limit go into an empty file instead of rotating
  // again and again. With a limit of 100, size 95 and a 10-byte line, the file rotates first.
  if (size_ > 0 && size_ + line.size() > max_bytes_) Rotate();
  // After a rotation fd_ is -1, so the new Logwarden.log is opened here; a failed open leaves fd_
  // at -1, and the next call tries again.
  if (fd_ < 0 && !Open()) return false;
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk takes the start of a line and not its end: the start is
      // taken back, lest the next line be read as its rest.
      const int error = n < 0 ? errno : ENOSPC;
      struct stat info {};
      if (written > 0 && fstat(fd_, &info) == 0 && static_cast<size_t>(info.st_size) >= written) {
        (void)ftruncate(fd_, info.st_size - static_cast<off_t>(written));
      }
      errno = error;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  size_ += written;
  return true;
}

std::vector<std::string> RotatingLog::NewestLines(size_t count) const {
  std::deque<std::string> newest;
  // Stops at the first file that cannot be opened, or as soon as enough lines are gathered.
  for (int n = 0; n <= kRotatedFiles && newest.size() < count; ++n) {
    std::ifstream file(Path(n), std::ios::binary);
    if (!file) break;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(std::move(line));
    // Each file is walked from its last line and pushed to the front, so lines of older files land
    // before newer ones and the result stays oldest first.
    for (auto it = lines.rbegin(); it != lines.rend() && newest.size() < count; ++it) {
      newest.push_front(std::move(*it));
    }
  }
  return {newest.begin(), newest.end()};
}

}  // namespace logwarden
