/*
 * Checks the UTF helpers against fixed tables. It covers a round trip through one-, two-, three-
 * and four-byte characters, malformed UTF-8 becoming U+FFFD one byte at a time, and an unpaired
 * surrogate on the way back. It also checks the bounds of IsControl, WithoutControls dropping
 * decoded controls while keeping replacement characters, and Utf16Length on null.
 */
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::string text = "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // A é 日 😀
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"A\u00e9\u65e5\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

// A rejected lead consumes only itself, so each following byte is decoded on its own. For
// "a\xE6\x97", the E6 has too few bytes after it, and the lone 97 is a second U+FFFD. For F4 90 80
// 80 the value 0x110000 is too large, so all four bytes become replacements.
TEST(Utf, MalformedUnitsBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
      {"truncated at end", "a\xE6\x97", u"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.name;
  // A high surrogate with no low one after it becomes U+FFFD, which is the three bytes EF BF BD,
  // and the following x still converts.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

// The C1 range ends at 0x9F, so 0xA0 is the first code above it that is not a control.
TEST(Utf, ControlsAreC0DelAndC1) {
  struct Case {
    char32_t code;
    bool control;
  } cases[] = {{0x00, true},  {0x1B, true},  {0x1F, true},    {0x20, false},
               {0x7E, false}, {0x7F, true},  {0x80, true},    {0x9B, true},
               {0x9F, true},  {0xA0, false}, {0xFFFD, false}, {0x1F600, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsControl(c.code), c.control) << std::hex << static_cast<uint32_t>(c.code);
  }
}

// Controls are judged after decoding. In C2 1B 9B, the lead is malformed (U+FFFD), the ESC is
// dropped, and the lone 9B is malformed rather than CSI. E0 82 9B would decode to 0x9B but is
// overlong, so its three bytes become three U+FFFD and no CSI survives.
TEST(Utf, WithoutControlsDropsWholeCharactersAndReplacesMalformedUnits) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"C0 and DEL", "a\tb\x1b[1m\x7fz\r\n", "ab[1mz"},
      {"CSI", "x\u009B2Jy", "x2Jy"},
      {"OSC to ST", "\u009D0;title\u009Crest", "0;titlerest"},
      {"first and last C1", "\u0080a\u009F", "a"},
      {"NBSP stays, a lead before DEL is malformed", "\xC2\xA0\xC2\x7F", "\xC2\xA0\xEF\xBF\xBD"},
      {"every plane stays", "A\u00e9\u65e5\U0001F600", "A\u00e9\u65e5\U0001F600"},
      {"lone lead at end", "a\xC2", "a\xEF\xBF\xBD"},
      {"lead before a control", "\xC2\x1b\x9B", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong CSI", "\xE0\x82\x9B", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutControls(c.in), c.out) << c.name;
}

TEST(Utf, LengthOfNullIsZero) {
  EXPECT_EQ(Utf16Length(nullptr), 0u);
  EXPECT_EQ(Utf16Length(u"abc"), 3u);
}

}  // namespace
}  // namespace platform
