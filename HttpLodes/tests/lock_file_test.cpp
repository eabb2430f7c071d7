#include "platform/lock_file.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
