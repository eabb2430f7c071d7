#include "platform/staged_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

constexpr std::string_view kPartial = ".partial-";
constexpr int kMakeTries = 16;

constexpr size_t kUniqueLength = 6;  // mkdtemp's XXXXXX

// One of the characters mkdtemp puts in place of the X's.
bool IsUniqueChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether `entry` is a staged folder's name: ".<name>.partial-" and six
// characters of mkdtemp's, <name> one that `is_name` accepts.
bool IsStagedName(std::string_view entry,
                  const std::function<bool(const std::string& name)>& is_name) {
  if (entry.size() < 2 + kPartial.size() + kUniqueLength || entry[0] != '.') return false;
  const size_t at = entry.size() - kUniqueLength - kPartial.size();
  if (entry.substr(at, kPartial.size()) != kPartial) return false;
  for (const char c : entry.substr(at + kPartial.size())) {
    if (!IsUniqueChar(c)) return false;
  }
  return is_name(std::string(entry.substr(1, at - 1)));
}

// Whether `path` still names the folder open at `fd`: a sweep may have taken
// it between its making and its lock.
bool StillNames(int fd, const std::string& path) {
  struct stat open_info {}, named {};
  return fstat(fd, &open_info) == 0 && lstat(path.c_str(), &named) == 0 &&
         open_info.st_dev == named.st_dev && open_info.st_ino == named.st_ino;
}

int OpenFolder(int at, const char* name) {
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// fsync of every regular file directly in the folder open at `fd`, then of
// the folder: 0 or errno.
int FlushFolder(int fd) {
  const int listed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return errno;
  DIR* dir = fdopendir(listed);
  if (dir == nullptr) {
    const int error = errno;
    close(listed);
    return error;
  }
  rewinddir(dir);
  int error = 0;
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    const int file = openat(fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0 || fsync(file) != 0) error = error != 0 ? error : errno;
    if (file >= 0) close(file);
  }
  closedir(dir);
  if (error == 0 && fsync(fd) != 0) error = errno;
  return error;
}

// rename without replacing: a folder renamed over an empty one would take
// its place.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: what a look finds there is not replaced.
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);  // removes links, never their targets
}

}  // namespace

StagedFolder::StagedFolder(std::string parent, std::string staged, std::string final, int fd)
    : parent_(std::move(parent)), staged_(std::move(staged)), final_(std::move(final)), fd_(fd) {}

std::unique_ptr<StagedFolder> StagedFolder::Make(const std::string& parent,
                                                 const std::string& name, int* error) {
  int failure = EAGAIN;
  for (int tries = 0; tries < kMakeTries; ++tries) {
    std::string staged = parent + "/." + name + std::string(kPartial) + "XXXXXX";
    if (mkdtemp(staged.data()) == nullptr) {  // mode 0700
      failure = errno;
      break;
    }
    const int fd = OpenFolder(AT_FDCWD, staged.c_str());
    if (fd < 0) {
      failure = errno;
      if (failure == ENOENT) continue;  // swept before it was locked
      rmdir(staged.c_str());
      break;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNames(fd, staged)) {
      if (error != nullptr) *error = 0;
      return std::unique_ptr<StagedFolder>(
          new StagedFolder(parent, std::move(staged), parent + "/" + name, fd));
    }
    close(fd);  // a sweep holds it or took it: it removes it, we make another
  }
  if (error != nullptr) *error = failure;
  return nullptr;
}

StagedFolder::~StagedFolder() {
  if (!placed_) RemoveTree(staged_);
  close(fd_);
}

int StagedFolder::MoveIntoPlace() {
  if (const int error = FlushFolder(fd_); error != 0) return error;
  if (const int error = RenameNoReplace(staged_, final_); error != 0) return error;
  placed_ = true;
  // Best effort: the folder is in place; a rename lost at a power cut leaves
  // it staged, which is no backup, never a part of one. The parent is
  // followed when it is a link: the rename is recorded where it leads.
  const int dir = open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return 0;
}

void StagedFolder::RemoveAbandoned(const std::string& parent,
                                   const std::function<bool(const std::string& name)>& is_name) {
  // The folder itself is followed when it is a link: the makers write
  // through it, so their leftovers are there.
  const int at = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return;
  DIR* dir = fdopendir(at);
  if (dir == nullptr) {
    close(at);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (!IsStagedName(entry->d_name, is_name)) continue;
    const int fd = OpenFolder(at, entry->d_name);  // a link is never followed
    if (fd < 0) continue;
    const std::string path = parent + "/" + entry->d_name;
    // Its maker holds the lock while it lives; a maker that lost the race
    // for it makes another folder.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNames(fd, path)) RemoveTree(path);
    close(fd);
  }
  closedir(dir);
}

}  // namespace platform
