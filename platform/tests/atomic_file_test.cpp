/*
 * Tests WriteFileAtomically. A success replaces the whole content and sets the given mode without
 * leaving a temporary file behind. A failure at creating, writing or replacing reports that step
 * and its errno, and the old target stays as it was.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace platform {
namespace {

std::string Read(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

// Reinterprets the string's bytes as the span of uint8_t the writer takes; the string must outlive
// the span.
std::span<const uint8_t> View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Counts every entry of the folder, so a temporary file left beside the target shows up as one
// entry more.
size_t FileCount(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteFileAtomically, ReplacesWholeWithTheGivenMode) {
  testing_support::TempDir dir;
  const std::string path = dir.file("secret.dat");
  std::ofstream(path) << "old content that is longer";
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomically(path, View("new"), 0600).ok());
  EXPECT_EQ(Read(path), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FileCount(dir.path()), 1u);  // no temporary left behind

  ASSERT_TRUE(WriteFileAtomically(path, View(""), 0640).ok());
  EXPECT_EQ(Read(path), "");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(WriteFileAtomically, FailuresLeaveTheOldFileWhole) {
  testing_support::TempDir dir;
  // Folder missing: nothing can be created.
  auto r = WriteFileAtomically(dir.file("missing/x"), View("a"), 0600);
  EXPECT_EQ(r.failed, AtomicWriteResult::Step::kCreate);
  EXPECT_EQ(r.error, ENOENT);

  // The target is a non-empty folder: the rename fails, the folder stays.
  std::filesystem::create_directories(dir.path() / "folder" / "inside");
  // A file cannot be renamed over a non-empty folder, so the failed step is kReplace; the count of
  // 1 shows no temporary was left.
  r = WriteFileAtomically(dir.file("folder"), View("a"), 0600);
  EXPECT_EQ(r.failed, AtomicWriteResult::Step::kReplace);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder" / "inside"));
  EXPECT_EQ(FileCount(dir.path()), 1u);

  // A read-only folder: the temporary file cannot be made; the old file stays.
  const std::string ro = dir.file("ro");
  std::filesystem::create_directory(ro);
  std::ofstream(ro + "/keep") << "kept";
  // Mode 0500 lets the folder be read and entered but not written, so no new entry can be created
  // in it.
  chmod(ro.c_str(), 0500);
  r = WriteFileAtomically(ro + "/keep", View("lost"), 0600);
  // The mode is restored before the checks, so the folder and its file can be removed afterwards
  // whatever happened.
  chmod(ro.c_str(), 0700);
  if (geteuid() != 0) {  // root writes anywhere
    EXPECT_EQ(r.failed, AtomicWriteResult::Step::kCreate);
    EXPECT_EQ(Read(ro + "/keep"), "kept");
  }
}

// A write that fails half-way (here: past the file size limit) must not
// touch the target.
TEST(WriteFileAtomically, FailedWriteKeepsTheOldContent) {
  testing_support::TempDir dir;
  const std::string path = dir.file("settings.dat");
  std::ofstream(path) << "old";
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  // SIGXFSZ is ignored so that going past the size limit makes write fail with EFBIG instead of
  // ending the test process.
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{}, old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  limit = old_limit;
  // A soft limit of 4 bytes lets the 23-byte write begin and then fail part way.
  limit.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &limit);
  const auto r = WriteFileAtomically(path, View("much longer new content"), 0600);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(r.failed, AtomicWriteResult::Step::kWrite);
  EXPECT_EQ(r.error, EFBIG);
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(FileCount(dir.path()), 1u);
}

}  // namespace
}  // namespace platform
