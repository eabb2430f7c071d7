/*
 * Tests two file-system helpers: ExecutablePath names this test binary, and CreateDirectories
 * makes every missing level, returns true for a folder that already exists, and returns false for
 * an empty path or where a plain file is in the way.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace platform {
namespace {

TEST(Fs, ExecutablePathIsThisTest) {
  const std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_NE(exe.find("platform_test"), std::string::npos);
}

TEST(Fs, CreateDirectoriesMakesMissingLevelsAndRefusesFiles) {
  testing_support::TempDir dir;
  // The trailing slash is accepted; the check below uses the path without it.
  const std::string deep = dir.file("a/b/c/");
  EXPECT_TRUE(CreateDirectories(deep));
  EXPECT_TRUE(IsDirectory(dir.file("a/b/c")));
  EXPECT_TRUE(CreateDirectories(deep));  // existing: still true

  std::ofstream(dir.file("plain")) << "x";
  EXPECT_FALSE(CreateDirectories(dir.file("plain")));
  // A plain file as a middle level also fails, rather than being replaced.
  EXPECT_FALSE(CreateDirectories(dir.file("plain/sub")));
  EXPECT_FALSE(CreateDirectories(""));
}

}  // namespace
}  // namespace platform
