#include "ldx/plugin/base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(IsDigitsW, AsciiDigitsOnly) {
  EXPECT_TRUE(korvex::IsDigitsW(u"0123456789"));
  EXPECT_FALSE(korvex::IsDigitsW(u""));
  EXPECT_FALSE(korvex::IsDigitsW(nullptr));
  EXPECT_FALSE(korvex::IsDigitsW(u"１２"));  // full-width
  EXPECT_FALSE(korvex::IsDigitsW(u"-1"));
  EXPECT_FALSE(korvex::IsDigitsW(u"12 "));
}

TEST(SkipDigits, MovesOverDigits) {
  const char* text = "123ab";
  EXPECT_TRUE(korvex::SkipDigits(text));
  EXPECT_STREQ(text, "ab");
  // With no digit at the position, SkipDigits returns false and leaves the pointer where it was.
  EXPECT_FALSE(korvex::SkipDigits(text));
  EXPECT_STREQ(text, "ab");
  const char* null_text = nullptr;
  EXPECT_FALSE(korvex::SkipDigits(null_text));

  const char16_t* wide = u"9x";
  EXPECT_TRUE(korvex::SkipDigitsW(wide));
  EXPECT_EQ(*wide, u'x');
}

TEST(IsDecimalNumber, Rule) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The leading-zero rule binds only with a fraction: "00" and "012" pass, while "00.5" and
  // "012.5" fail. Surrounding blanks and a double sign fail too.
  const Case cases[] = {
      {"-1.5e+3", true}, {"1.", false}, {".5", false},    {"1e", false},  {"00", true},
      {"00.5", false},   {"012", true}, {"012.5", false}, {"0.5", true},  {"+7", true},
      {"", false},       {"-", false},  {"1e-5", true},   {"1E5", true},  {"1.5.5", false},
      {" 1", false},     {"1 ", false}, {"+-1", false},   {"1e+", false}, {"10.25", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvex::IsDecimalNumber(c.text), c.expected) << c.text;
    const std::string s(c.text);
    // Each case runs again as UTF-16, widened unit by unit, so both forms must agree.
    EXPECT_EQ(korvex::IsDecimalNumberW(std::u16string(s.begin(), s.end())), c.expected) << c.text;
  }
  EXPECT_FALSE(korvex::IsDecimalNumberW(u"１"));
}

TEST(ToDouble, ReadsTheLongestNumberPrefix) {
  struct Case {
    std::u16string text;
    double expected;
  };
  // "1e" reads as 1 because the dangling exponent is not part of the longest number. "0.000e999"
  // is 0 despite its exponent. Leading zeros are accepted here, although IsDecimalNumber refuses
  // "00012.5".
  const Case cases[] = {
      {u"1.5", 1.5},          {u"  -2.25e2", -225.0}, {u"+3", 3.0},
      {u"12abc", 12.0},       {u"abc", 0.0},          {u"", 0.0},
      {u"1e", 1.0},           {u"+-1", 0.0},          {u"1e400", HUGE_VAL},
      {u"-1e400", -HUGE_VAL}, {u"1e-400", 0.0},       {u"0.000e999", 0.0},
      {u"00012.5", 12.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvex::ToDouble(c.text), c.expected) << std::string(c.text.begin(), c.text.end());
  }
}

}  // namespace
