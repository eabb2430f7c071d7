#include "ldx/core/device_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/fs.h"

namespace korvex {
namespace {

// Beyond this many names taken the folder is not one a person reads; the
// save fails rather than searching on.
constexpr int kMaxCandidates = 1000;

bool WriteAll(int fd, const std::vector<uint8_t>& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The k-th name tried: the name itself, then the serial, then the serial and
// a counter before the extension.
std::string Candidate(const std::string& name, uint32_t serial, int k) {
  if (k == 0) return name;
  const auto dot = name.rfind('.');
  const size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  char suffix[32];
  if (k == 1) {
    snprintf(suffix, sizeof suffix, "_%08X", serial);
  } else {
    snprintf(suffix, sizeof suffix, "_%08X_%d", serial, k);
  }
  return name.substr(0, cut) + suffix + name.substr(cut);
}

// Gives the finished temporary file `temp` the name `target` unless a file
// of that name exists. 0, EEXIST, or the errno of the failure.
int LinkNoReplace(const std::string& temp, const std::string& target) {
  if (link(temp.c_str(), target.c_str()) == 0) return 0;
  const int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return err;
  // A file system without hard links.
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

DeviceFileResult SaveDeviceFile(
    const std::string& folder, const std::string& name, uint32_t serial,
    const std::function<std::vector<uint8_t>(const std::string&)>& content) {
  DeviceFileResult result;
  if (!IsPlainFileName(name)) {
    result.error = EINVAL;
    return result;
  }
  if (!platform::CreateDirectories(folder, 0700)) {
    result.error = errno != 0 ? errno : ENOTDIR;
    return result;
  }
  for (int k = 0; k < kMaxCandidates; ++k) {
    const std::string fileName = Candidate(name, serial, k);
    const std::string target = folder + "/" + fileName;
    struct stat info {};
    if (lstat(target.c_str(), &info) == 0) continue;  // taken (a link counts too)
    if (errno != ENOENT) {
      result.error = errno;
      return result;
    }
    const std::vector<uint8_t> bytes = content(fileName);
    // Hidden while it is written: no device name starts with a dot.
    std::string temp = folder + "/.saving-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // 0600 from the start
    if (fd < 0) {
      result.error = errno;
      return result;
    }
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
      result.error = written ? errno : writeError;
      unlink(temp.c_str());
      return result;
    }
    const int err = LinkNoReplace(temp, target);
    unlink(temp.c_str());         // gone already after a rename
    if (err == EEXIST) continue;  // another save took the name meanwhile
    if (err != 0) {
      result.error = err;
      return result;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)fsync(dir);  // best effort: the file is in place either way
      close(dir);
    }
    result.ok = true;
    result.path = target;
    return result;
  }
  result.error = EEXIST;
  return result;
}

}  // namespace korvex
