#include "platform/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/temp_dir.h"

namespace platform {
namespace {

TEST(LockFileTest, OneHolderAtATimeAndReleasedWithTheObject) {
  testing_support::TempHome home;
  EXPECT_FALSE(IsLockHeld(kHostLockName));
  std::optional<LockFile> first = LockFile::TryAcquire(kHostLockName);
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsLockHeld(kHostLockName));
  EXPECT_FALSE(LockFile::TryAcquire(kHostLockName));
  LockFile moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(IsLockHeld(kHostLockName));  // the moved-to object holds it
  { LockFile gone = std::move(moved); }
  EXPECT_FALSE(IsLockHeld(kHostLockName));
  EXPECT_TRUE(LockFile::TryAcquire(kHostLockName));
}

// A lock on a file of a folder: looking never makes the file, taking it
// makes it readable by all who may use the folder.
TEST(LockFileTest, LockOnAFileOfAFolder) {
  testing_support::TempDir dir;
  const std::string path = dir.file("HttpLodes.lock");
  EXPECT_FALSE(IsLockHeldAt(path));
  EXPECT_FALSE(IsLockHeldAt(dir.file("not-a-folder/HttpLodes.lock")));
  EXPECT_FALSE(std::filesystem::exists(path));
  std::optional<LockFile> held = LockFile::TryAcquireAt(path);
  ASSERT_TRUE(held);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_TRUE(IsLockHeldAt(path));
  EXPECT_FALSE(LockFile::TryAcquireAt(path));
  held.reset();
  EXPECT_FALSE(IsLockHeldAt(path));
  // One of ours made private (by an older host, or a narrow umask) is
  // opened to all again by the next holder.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_TRUE(LockFile::TryAcquireAt(path));
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// What is no file at the lock's path is neither locked nor looked through.
TEST(LockFileTest, NothingButAFileIsALockFile) {
  testing_support::TempDir dir;
  const std::string path = dir.file("HttpLodes.lock");
  std::ofstream(dir.file("target"));
  const struct {
    const char* name;
    std::function<int()> plant;
  } cases[] = {
      {"a folder", [&] { return mkdir(path.c_str(), 0700); }},
      {"a link to a file", [&] { return symlink(dir.file("target").c_str(), path.c_str()); }},
      {"a pipe", [&] { return mkfifo(path.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    ASSERT_EQ(c.plant(), 0);
    EXPECT_THROW(IsLockHeldAt(path), NotAFileError);
    EXPECT_THROW(LockFile::TryAcquireAt(path), NotAFileError);
  }
}

}  // namespace
}  // namespace platform
