/*
 * Checks GetDirectoryName on relative, rooted and trailing-separator paths and on null; a
 * root-only or absent folder part gives empty text.
 */
#include "ldx/plugin/base/directory_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GetDirectoryName, FolderPartWithoutSeparator) {
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"/a/b.txt", u"/a"}, {u"b.txt", u""},   {u"/b.txt", u""}, {u"", u""},
      {u"a/b/c", u"a/b"},   {u"/a/b/", u"/a"}, {u"/", u""},      {u"a/", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvex::GetDirectoryName(c.path), c.expected)
        << std::string(c.path.begin(), c.path.end());
  }
  // The cast picks the pointer overload.
  EXPECT_EQ(korvex::GetDirectoryName(static_cast<const char16_t*>(nullptr)), u"");
}

}  // namespace
