#include "platform/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
// makes it private.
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
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(IsLockHeldAt(path));
  EXPECT_FALSE(LockFile::TryAcquireAt(path));
  held.reset();
  EXPECT_FALSE(IsLockHeldAt(path));
  EXPECT_TRUE(LockFile::TryAcquireAt(path));
}

}  // namespace
}  // namespace platform
