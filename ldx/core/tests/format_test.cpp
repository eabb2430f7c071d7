/*
 * Tests printf-style formatting into narrow and UTF-16 strings, and the conversion of UTF-16 text
 * to multibyte.
 */
#include "ldx/core/format.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(Format, Narrow) {
  EXPECT_EQ(Format("%d", 42), "42");
  EXPECT_EQ(Format("%s", ""), "");
  EXPECT_EQ(Format("%08X", 0x1ABu), "000001AB");
}

TEST(FormatW, PercentSTakesWideText) {
  const std::u16string msg = u"no such table: \u65e5";
  EXPECT_EQ(FormatW(u"SQL-%d : %s", 5, msg.c_str()), u"SQL-5 : no such table: \u65e5");
  EXPECT_EQ(FormatW(u"%s|%s", std::u16string(u"a"), std::u16string_view(u"b")), u"a|b");
}

// For %s, FormatW accepts wide text and UTF-8 narrow text, and %c takes a char16_t. 1.005 prints
// as 1.00 because the double nearest to it lies just below it.
TEST(FormatW, Conversions) {
  struct Case {
    std::u16string got, want;
  } cases[] = {
      {FormatW(u"%08X", 0xBEEFu), u"0000BEEF"},
      {FormatW(u"%08X", -1), u"FFFFFFFF"},
      {FormatW(u"%x%%", 255), u"ff%"},
      {FormatW(u"[%5s][%-3s]", u"ab", u"c"), u"[   ab][c  ]"},
      {FormatW(u"%.2f", 1.005), u"1.00"},
      {FormatW(u"%lld", int64_t{-9000000000}), u"-9000000000"},
      {FormatW(u"%c", u'\u00e9'), u"\u00e9"},
      {FormatW(u"%s", "utf8 \xC3\xA9"), u"utf8 \u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatW, WrongOrMissingArgumentGivesEmpty) {
  // A missing argument, an argument of a type the conversion does not take, or a lone trailing
  // percent gives an empty string rather than a throw.
  EXPECT_EQ(FormatW(u"%d"), u"");
  EXPECT_EQ(FormatW(u"%s", 3), u"");
  EXPECT_EQ(FormatW(u"%d", u"x"), u"");
  EXPECT_EQ(FormatW(u"trailing %"), u"");
}

TEST(ToMultiByte, Utf8ForEveryCodePage) {
  // Whatever code page is named, the result is UTF-8, and a null pointer gives an empty string.
  EXPECT_EQ(ToMultiByte(u"", kCodePageAnsi), "");
  EXPECT_EQ(ToMultiByte(nullptr, kCodePageUtf8), "");
  EXPECT_EQ(ToMultiByte(u"\u65e5", kCodePageAnsi), "\xE6\x97\xA5");
  EXPECT_EQ(ToMultiByte(u"\u65e5", kCodePageUtf8), "\xE6\x97\xA5");
}

}  // namespace
}  // namespace korvex
