/*
 * Thin wrappers over stat, mkdir and the /proc/self/exe link. CreateDirectories recurses up to the
 * first existing ancestor, then creates the levels on the way back down.
 */
#include "platform/fs.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string ExecutablePath() {
  std::vector<char> buf(PATH_MAX);
  // readlink writes no NUL, so the length n bounds the string.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool CreateDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool CreateDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string::size_type end = path.find_last_not_of('/');
  // The path consists only of slashes.
  if (end == std::string::npos) return IsDirectory("/");
  // Trailing slashes are trimmed: "/a/b//" becomes "/a/b".
  const std::string trimmed = path.substr(0, end + 1);
  const auto slash = trimmed.rfind('/');
  // A slash at 0 means the parent is the root, which is not recursed into: "/a" goes straight to
  // mkdir.
  if (slash != std::string::npos && slash > 0) {
    if (!CreateDirectories(trimmed.substr(0, slash), mode)) return false;
  }
  if (mkdir(trimmed.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // EEXIST can mean a concurrent creator, which counts as success, or a non-folder, which gives
  // false.
  return errno == EEXIST && IsDirectory(trimmed);
}

}  // namespace platform
