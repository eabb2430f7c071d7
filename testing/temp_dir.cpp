/*
 * Makes throwaway folders and environments for tests. TempDir creates a private folder under the
 * system temporary directory and removes it on destruction. TempHome builds on one and points four
 * environment variables into it. The reach checks test the others-execute bit along a chain of
 * folders.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so path_ takes the name actually created; on
  // failure it throws with errno.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;  // a test's leftovers must not fail its tear-down
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

namespace {
constexpr std::array<const char*, 4> kVars = {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                              "XDG_DOCUMENTS_DIR"};
}

struct TempHome::Saved {
  // An empty optional marks a variable that was unset, which the destructor then unsets rather
  // than setting to an empty string.
  std::array<std::optional<std::string>, kVars.size()> values;
};

// dir_ is declared before saved_, so the folder already exists when its subfolders are made below.
TempHome::TempHome() : saved_(std::make_unique<Saved>()) {
  for (size_t i = 0; i < kVars.size(); ++i) {
    if (const char* v = getenv(kVars[i])) saved_->values[i] = v;
  }
  const auto& root = dir_.path();
  std::filesystem::create_directories(root / "run");
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "Documents");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
}

TempHome::~TempHome() {
  for (size_t i = 0; i < kVars.size(); ++i) {
    if (saved_->values[i]) {
      setenv(kVars[i], saved_->values[i]->c_str(), 1);
    } else {
      unsetenv(kVars[i]);
    }
  }
}

bool OthersCanReach(const std::filesystem::path& path) {
  // Walks from `path` up to, but not including, the root, checking the others-execute bit of each
  // folder; for /tmp/a/b that is /tmp/a/b, /tmp/a and /tmp, and a stat failure counts as
  // unreachable.
  for (auto at = path; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

std::string WhyAnotherUserCannotRunIn(const std::filesystem::path& home,
                                      const std::vector<std::filesystem::path>& needed) {
  for (const auto& folder : needed) {
    if (!OthersCanReach(folder)) return folder.string() + " is out of another user's reach";
  }
  // Only the folder holding `home` is checked, not `home` itself.
  if (const auto temp = home.parent_path(); !OthersCanReach(temp)) {
    return "the temporary folder " + temp.string() + " is out of another user's reach (TMPDIR)";
  }
  return "";
}

}  // namespace testing_support
