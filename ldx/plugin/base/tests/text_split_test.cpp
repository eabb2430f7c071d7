/*
 * Checks that Split keeps empty pieces at both ends and between adjacent delimiters, while null or
 * empty text gives no pieces.
 */
#include "ldx/plugin/base/text_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Split, KeepsEveryPiece) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V expected;
  };
  const Case cases[] = {
      {"a,,b", V{"a", "", "b"}}, {"a,", V{"a", ""}}, {",", V{"", ""}}, {"", V{}},
      {"abc", V{"abc"}},         {",a", V{"", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(korvex::Split(c.text, ','), c.expected) << c.text;
  EXPECT_TRUE(korvex::Split(nullptr, ',').empty());
}

}  // namespace
