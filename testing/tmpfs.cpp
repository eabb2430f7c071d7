#include "testing/tmpfs.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

#include <vector>

namespace testing_support {

TmpfsMount::TmpfsMount(const std::filesystem::path& folder, const std::string& size)
    : folder_(folder) {
  std::filesystem::create_directories(folder);
  const std::string options = "size=" + size + ",mode=0755";
  if (mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool FillUp(const std::filesystem::path& path) {
  FILE* file = fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  const std::vector<char> zeros(64 * 1024, 0);
  while (fwrite(zeros.data(), 1, zeros.size(), file) == zeros.size()) {
  }
  fclose(file);  // the last partial write fails here too, or already did
  // Whatever small room a partial block left: take it byte by byte.
  FILE* rest = fopen(path.c_str(), "abe");
  if (rest == nullptr) return false;
  setvbuf(rest, nullptr, _IONBF, 0);
  while (fputc(0, rest) != EOF) {
  }
  fclose(rest);
  return true;
}

}  // namespace testing_support
