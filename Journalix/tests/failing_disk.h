// A small ext4 disk whose writes fail on demand, mounted at <dir>/mnt for
// the object's life: a loop device on a sparse image that lies on a tmpfs
// of its own. Fail() fills that tmpfs, so every write to a block the disk
// never wrote before fails (the image cannot grow), as a dying disk's
// writes do: the fsync after it answers the error once, and Linux marks the
// pages clean. Heal() gives the room back. The file system has no journal
// and its metadata is written whole when it is made, so only the files'
// data meets the failure. Root only; a test skips with error() where it
// cannot be made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace journalix {

class FailingDisk {
 public:
  FailingDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/image");
    std::filesystem::create_directories(dir_ + "/mnt");
    if (!Run("command -v losetup && command -v mkfs.ext4")) {
      error_ = "losetup or mkfs.ext4 is not installed";
      return;
    }
    if (!Run("mount -t tmpfs -o huge=never,size=" + size + " tmpfs " + Quoted(dir_ + "/image"))) {
      error_ = "a tmpfs cannot be mounted here";
      return;
    }
    image_mounted_ = true;
    const std::string image = Quoted(dir_ + "/image/disk.img");
    if (!Run("truncate -s " + size + " " + image +
             " && mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=0,nodiscard " + image) ||
        !Run("(losetup -f --show " + image + " >" + Quoted(dir_ + "/loop") + ")")) {
      error_ = "the disk's image cannot be made or attached here";
      return;
    }
    std::ifstream(dir_ + "/loop") >> loop_;
    if (loop_.empty() || !Run("mount " + loop_ + " " + Quoted(root()))) {
      error_ = "the disk cannot be mounted here";
      return;
    }
    mounted_ = true;
  }
  ~FailingDisk() {
    if (mounted_ && !Run("umount " + Quoted(root()))) Run("umount -l " + Quoted(root()));
    if (!loop_.empty()) Run("losetup -d " + loop_);
    if (image_mounted_) Run("umount -l " + Quoted(dir_ + "/image"));
  }
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::string root() const { return dir_ + "/mnt"; }

  // From now on the disk's new writes fail.
  void Fail() const { Run("dd if=/dev/zero of=" + Quoted(dir_ + "/image/fill") + " bs=1M"); }
  // And now they succeed again.
  void Heal() const { Run("rm -f " + Quoted(dir_ + "/image/fill")); }

 private:
  static std::string Quoted(const std::string& path) { return "'" + path + "'"; }
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string dir_;
  std::string loop_;
  bool image_mounted_ = false;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace journalix
