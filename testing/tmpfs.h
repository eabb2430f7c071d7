// A small file system of the test's own, to fill: a tmpfs mounted on a
// folder for the object's life. Mounting takes root (or a user and mount
// namespace of one's own, `unshare -rm`); a test skips where it cannot.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TmpfsMount {
 public:
  // `size` as mount takes it ("16m"). Check mounted() afterwards.
  TmpfsMount(const std::filesystem::path& folder, const std::string& size);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// Writes zeros to `path` until its file system has no room left; false when
// the file cannot be created.
bool FillUp(const std::filesystem::path& path);

}  // namespace testing_support
