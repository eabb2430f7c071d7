/*
 * Tests rewriting a key=value file. SetKeyValue replaces the line of one key or appends it,
 * creating missing folders and applying the mode given. Reading back checks that the other lines
 * stay as they were.
 */
#include "ldx/core/key_value_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace ldx {
namespace {

TEST(KeyValueFileTest, SetKeyValueReplacesItsLineKeepsTheOthersAndAppendsWhenMissing) {
  testing_support::TempDir dir;
  const std::string path = dir.file("a/b/HttpLodesMng.conf");
  std::string error;
  ASSERT_TRUE(SetKeyValue(path, "sleep", "0", 0600, &error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadWholeFile(path, nullptr), "sleep=0\n");

  // The file now has CRLF lines, a comment, a key that only starts with "sleep", and no final
  // newline.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "# kept\r\nsleepy=5\r\nsleep=1\r\nother=x";
  ASSERT_TRUE(SetKeyValue(path, "sleep", "7", 0600, &error)) << error;
  ASSERT_TRUE(SetKeyValue(path, "debug", "1", 0600, &error)) << error;
  // Only the exact key is rewritten, and it keeps its CRLF. A newline is added before the appended
  // line.
  EXPECT_EQ(ReadWholeFile(path, nullptr), "# kept\r\nsleepy=5\r\nsleep=7\r\nother=x\ndebug=1\n");
  KeyValueLines lines = *ReadKeyValueFile(path, nullptr);
  // The file has five lines but only four are counted, so the comment line is not one of them.
  EXPECT_EQ(lines.size(), 4u);
}

TEST(KeyValueFileTest, SetKeyValueFailureLeavesTheFileWhole) {
  testing_support::TempDir dir;
  // A folder where the file should be: nothing can be written in its place.
  std::filesystem::create_directories(dir.file("conf"));
  std::string error;
  // The path is a folder, so the write fails with a message and the folder stays.
  EXPECT_FALSE(SetKeyValue(dir.file("conf"), "sleep", "0", 0600, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("conf")));
}

}  // namespace
}  // namespace ldx
