// A temporary folder for one test, removed with everything in it when the
// object goes away. Tests never write outside such a folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A TempDir that also points HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME and
// XDG_DOCUMENTS_DIR into itself for its lifetime, restoring them afterwards.
// REQUIRES: one at a time per process (the environment is process-wide).
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Every folder from the root down to `path` may be entered by others.
bool OthersCanReach(const std::filesystem::path& path);

// Why programs cannot run as another user in `home` (a TempDir's or
// TempHome's folder), once it is handed over to that user, when they also
// need to reach the folders in `needed` (the build, say); "" when they can.
// A private TMPDIR keeps that user out of every test folder.
std::string WhyAnotherUserCannotRunIn(const std::filesystem::path& home,
                                      const std::vector<std::filesystem::path>& needed = {});

}  // namespace testing_support
