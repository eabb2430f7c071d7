// A small ext4 disk whose writes are held to a slow rate (the project's
// slow-disk tool beside the repository: a loop device and a cgroup v1 blkio
// rule), mounted at <dir>/mnt for the object's life. Root only; a test
// skips with error() where it cannot be made.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class SlowDisk {
 public:
  SlowDisk(const std::string& dir, const std::string& size, long bytes_per_second) : dir_(dir) {
    const std::filesystem::path tool =
        std::filesystem::path(__FILE__).parent_path() / "../../shared/tools/slow-disk.sh";
    if (!std::filesystem::exists(tool)) {
      error_ = "the slow-disk tool is not here (" + tool.lexically_normal().string() + ")";
      return;
    }
    if (access("/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device", W_OK) != 0) {
      error_ = "no cgroup v1 blkio throttle here";
      return;
    }
    tool_ = tool.lexically_normal().string();
    if (!Run("up " + Quoted(dir_) + " " + size + " " + std::to_string(bytes_per_second))) {
      error_ = "the slow disk cannot be made here";
    }
  }
  ~SlowDisk() {
    if (!tool_.empty()) Run("down " + Quoted(dir_));
  }
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;

  bool mounted() const { return error_.empty(); }
  // Holds its writes to another rate from now on; 0: not held.
  bool Rate(long bytes_per_second) const {
    return !tool_.empty() && Run("rate " + Quoted(dir_) + " " + std::to_string(bytes_per_second));
  }
  const std::string& error() const { return error_; }
  std::string root() const { return dir_ + "/mnt"; }

 private:
  static std::string Quoted(const std::string& path) { return "'" + path + "'"; }
  bool Run(const std::string& args) const {
    return std::system(("bash " + Quoted(tool_) + " " + args + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string dir_;
  std::string tool_;  // set once `up` was tried: `down` undoes whatever it did
  std::string error_;
};

// The bytes written to the disk that holds `path` since it was attached:
// what reached the device, not the cache.
inline uint64_t WrittenTo(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  std::ifstream in("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                   std::to_string(minor(st.st_dev)) + "/stat");
  uint64_t field[7] = {};
  for (uint64_t& f : field) in >> f;
  return field[6] * 512;  // sectors written
}

}  // namespace testing_support
