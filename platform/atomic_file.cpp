#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, std::span<const uint8_t> content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content = content.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

AtomicWriteResult WriteFileAtomically(const std::string& path, std::span<const uint8_t> content,
                                      mode_t mode) {
  using Step = AtomicWriteResult::Step;
  std::string tmp = path + ".tmp-XXXXXX";
  // mkostemp creates the file 0600, so a secret is never exposed on the way.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return {Step::kCreate, errno};

  auto fail = [&](Step step) {
    const int err = errno;
    close(fd);
    unlink(tmp.c_str());
    return AtomicWriteResult{step, err};
  };
  if (fchmod(fd, mode) != 0) return fail(Step::kCreate);
  if (!WriteAll(fd, content)) return fail(Step::kWrite);
  if (fsync(fd) != 0) return fail(Step::kWrite);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return {Step::kWrite, err};
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return {Step::kReplace, err};
  }
  // Make the rename itself durable; the new content is already in place, so
  // a failure here changes nothing for readers.
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);  // best effort: see above
    close(dir);
  }
  return {};
}

}  // namespace platform
