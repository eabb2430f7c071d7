/*
 * Tests the folder helpers. GetExeFolder returns the test binary's folder without a trailing
 * slash. MakeSpecifyFolderW creates every missing level of a path and answers true or false.
 */
#include "ldx/core/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/fs.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace korvex {
namespace {

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

TEST(GetExeFolder, IsTheTestBinaryFolder) {
  const std::u16string folder = GetExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), u'/');
  // The test binary is expected to be named ldx_core_test.
  EXPECT_EQ(platform::ExecutablePath(), platform::Utf16ToUtf8(folder) + "/ldx_core_test");
}

TEST(MakeSpecifyFolderW, CreatesMissingLevelsFromTheRootOutward) {
  testing_support::TempDir dir;
  // A trailing slash is accepted.
  EXPECT_TRUE(MakeSpecifyFolderW(W(dir.file("one/two/three/")).c_str()));
  EXPECT_TRUE(platform::IsDirectory(dir.file("one/two/three")));
  // A folder that already exists also counts as success.
  EXPECT_TRUE(MakeSpecifyFolderW(W(dir.file("one")).c_str()));
  for (const char* level : {"one", "one/two", "one/two/three"}) {
    struct stat info {};
    ASSERT_EQ(stat(dir.file(level).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << level;  // owner-only whatever the umask
  }
}

TEST(MakeSpecifyFolderW, Refusals) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  EXPECT_FALSE(MakeSpecifyFolderW(nullptr));
  EXPECT_FALSE(MakeSpecifyFolderW(u""));
  // A path that names a file, or lies under one, cannot become a folder.
  EXPECT_FALSE(MakeSpecifyFolderW(W(dir.file("file")).c_str()));
  EXPECT_FALSE(MakeSpecifyFolderW(W(dir.file("file/sub")).c_str()));
}

}  // namespace
}  // namespace korvex
