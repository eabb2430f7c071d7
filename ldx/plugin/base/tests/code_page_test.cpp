/*
 * Checks the code-page conversions between narrow and UTF-16 text: null input gives empty text, an
 * embedded NUL ends the text, and an invalid UTF-8 byte becomes U+FFFD while the rest still
 * converts.
 */
#include "ldx/plugin/base/code_page.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, ToWideAndBack) {
  EXPECT_EQ(korvex::ToWide("abc 温度", korvex::kCodePageUtf8), u"abc 温度");
  EXPECT_EQ(korvex::ToWide(static_cast<const char*>(nullptr), korvex::kCodePageAnsi), u"");
  EXPECT_EQ(korvex::ToWide(std::string("ab\0cd", 5), korvex::kCodePageUtf8), u"ab");
  EXPECT_EQ(korvex::ToWide(std::string("\xFF"
                                       "a"),
                           korvex::kCodePageUtf8),
            u"\uFFFD"
            u"a");

  EXPECT_EQ(korvex::ToUtf8(u"abc 温度"), "abc 温度");
  EXPECT_EQ(korvex::ToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(korvex::ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

}  // namespace
