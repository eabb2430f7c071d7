// The log monitor's file: lines appended to <folder>/Logwarden.log, created
// mode 0600. When a line would take the file past its size limit, the file
// is rotated first: Logwarden.4.log becomes Logwarden.5.log (the old .5 is
// dropped), ..., Logwarden.log becomes Logwarden.1.log, so at most six files
// are kept and the newest lines are always in Logwarden.log.
//
// Thread-safety: one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace logwarden {

inline constexpr size_t kMaxLogBytes = 1024 * 1024;
inline constexpr int kRotatedFiles = 5;

class RotatingLog {
 public:
  // Creates `folder` (0700) when missing. Throws std::system_error when the
  // folder or the file cannot be made.
  explicit RotatingLog(std::string folder, size_t max_bytes = kMaxLogBytes);
  ~RotatingLog();
  RotatingLog(const RotatingLog&) = delete;
  RotatingLog& operator=(const RotatingLog&) = delete;

  // Appends `line` (ended by "\n"). False when it could not be written; the
  // next call tries again.
  bool Append(std::string_view line);

  // The newest `count` lines, oldest first, taken from Logwarden.log and,
  // when it holds fewer, from the files rotated before it.
  std::vector<std::string> NewestLines(size_t count) const;

  // <folder>/Logwarden.log, or the rotated file `n` (1..5).
  std::string Path(int n = 0) const;

 private:
  bool Open();
  void Rotate();

  std::string folder_;
  size_t max_bytes_;
  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace logwarden
