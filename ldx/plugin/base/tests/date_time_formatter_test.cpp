/*
 * Checks DateTimeFormatter against fixed UTC instants. The cases cover how the kind and the
 * presence of "%b" choose English or Japanese names, the milliseconds suffix, and the empty result
 * for negative, NaN, huge and over-long outputs.
 */
#include "ldx/plugin/base/date_time_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr double k2000 = 946684800.0;  // 2000-01-01 00:00:00 UTC, a Saturday

TEST(DateTimeFormatter, Formats) {
  struct Case {
    int kind;
    std::u16string format;
    bool ms;
    double seconds;
    std::u16string expected;
  };
  const Case cases[] = {
      {1, u"%Y-%m-%d", false, k2000, u"2000-01-01"},
      {1, u"%Y-%m-%d", true, k2000 + 0.25, u"2000-01-01.250"},
      {0, u"%H:%M:%S", true, 0.001, u"00:00:00.001"},
      {0, u"%Y-%m-%d %H:%M:%S", false, k2000 + 3661.9, u"2000-01-01 01:01:01"},
      // Kind 0 with "%b": English names throughout.
      {0, u"%d %b %Y %a", false, k2000, u"01 Jan 2000 Sat"},
      // Kind 0 without "%b": Japanese names.
      {0, u"%B %A %p", false, k2000 + 13 * 3600, u"1月 土曜日 午後"},
      {2, u"%b/%a", false, k2000, u"1/土"},
      {5, u"%B %A", false, k2000, u"January Saturday"},
      {0, u"%Y年%m月", false, k2000, u"2000年01月"},
      {0, u"100%%", false, k2000, u"100%"},
      // Unrepresentable times give nothing.
      {0, u"%Y", false, -1.0, u""},
      {0, u"%Y", true, -0.5, u""},
      {0, u"%Y", false, NAN, u""},
      {0, u"%Y", false, 1e300, u""},
  };
  for (const Case& c : cases) {
    const korvex::DateTimeFormatter f(c.kind, c.format, c.ms);
    // The format is narrowed unit by unit only to label a failing case.
    EXPECT_EQ(f.format(c.seconds), c.expected) << std::string(c.format.begin(), c.format.end());
  }
}

TEST(DateTimeFormatter, TooLongResultIsEmpty) {
  // 59 characters plus the four digits of the year make 63, the longest result kept. One more
  // character makes 64, which gives empty text.
  const korvex::DateTimeFormatter fits(0, std::u16string(59, u'x') + u"%Y", false);
  EXPECT_EQ(fits.format(k2000).size(), 63u);
  const korvex::DateTimeFormatter too_long(0, std::u16string(60, u'x') + u"%Y", false);
  EXPECT_EQ(too_long.format(k2000), u"");
}

}  // namespace
