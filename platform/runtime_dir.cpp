/*
 * Works out the runtime folder's path: XDG_RUNTIME_DIR plus a fixed name when that variable holds
 * an absolute path, or else a per-uid name under /tmp. It creates the folder with mode 0700 and
 * checks it with lstat before handing out paths in it.
 */
#include "platform/runtime_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace platform {
namespace {

std::string RuntimeDirPath() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/HttpLodesSys";
  return "/tmp/HttpLodesSys-" + std::to_string(geteuid());
}

}  // namespace

std::string RuntimeDir() {
  const std::string dir = RuntimeDirPath();
  // EEXIST is accepted because the folder may already be ours; the lstat checks below decide
  // whether it may be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ThrowSystemError("mkdir", dir);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) ThrowSystemError("lstat", dir);
  if (!S_ISDIR(st.st_mode)) throw SystemError(ENOTDIR, "lstat", dir);
  if (st.st_uid != geteuid()) throw SystemError(EPERM, "owner of", dir);
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) ThrowSystemError("chmod", dir);
  return dir;
}

std::string RuntimePath(std::string_view name) {
  std::string path = RuntimeDir();
  path += '/';
  path += name;
  return path;
}

}  // namespace platform
