/*
 * Tests SignificantDigits, which cuts a double to a given number of significant digits without
 * rounding. Also tests ChartRawdataFormatter, which turns a raw sample of a channel type into text
 * by an output format number and an optional scale string. format replaces the target text while
 * append writes after what is already there, and both must produce the same value. Bad format
 * numbers and malformed scales are refused when the formatter is built, each with its own code.
 */
#include "LdxComApi/apiChart/chart_rawdata_formatter.h"

#include <gtest/gtest.h>

#include "testing/ldx_code.h"

namespace comapi {
namespace {

TEST(SignificantDigits, CutsToTheDigitsAndKeepsTrailingZeros) {
  const struct {
    int32_t digits;
    double value;
    const char* text;
  } cases[] = {
      {5, 1234.5678, "1234.5"},
      {9, 23.4, "23.4000000"},
      {3, 12345, "12300"},
      {5, 0.000123456, "0.00012345"},
      {5, 1.5, "1.5000"},
      {5, 0, "0.0000"},
      {5, 99999.5, "99999"},  // cut, not rounded
      {0, 1234.5, "0"},
      {0, 7, "0"},
      {400, 1.0 / 3, "0.33333333333333331"},  // clamped to 17 digits
  };
  // The digit count is clamped: 0 yields "0" whatever the value, and 400 is cut to 17 digits;
  // 99999.5 at five digits gives 99999, showing truncation rather than rounding.
  for (const auto& c : cases) {
    EXPECT_EQ(SignificantDigits::format(c.digits, c.value), c.text) << c.digits << " " << c.value;
  }
  // With the third argument true, round() drops trailing zeros, so 1.5 at five digits becomes
  // "1.5" rather than "1.5000", and zero becomes "0".
  SignificantDigits trimmed(1.5, 5, true);
  trimmed.round();
  EXPECT_EQ(trimmed.text, "1.5");
  SignificantDigits zero(0.0, 5, true);
  zero.round();
  EXPECT_EQ(zero.text, "0");
}

TEST(ChartRawdataFormatter, FormatsByFormatAndScale) {
  const uint32_t raw = 1015;  // 1.5 C on type 13
  // Format 1 prints this raw value as its decimal number 61166, while formats 2 to 5 print null
  // for it.
  const uint32_t error = 0xEEEE;
  const struct {
    int32_t format;
    std::string scale;
    std::string value;
    std::string error_value;
    std::string unit;
  } cases[] = {
      {1, "", "1015", "61166", "C"},
      {2, "", "1.5", "null", "C"},
      {3, "", "\"1.5\"", "null", "C"},
      {4, "2\n10\n3\nkPa\n", "1.5", "null", "C"},  // the scale plays no part
      {5, "", "\"1.5\"", "null", "C"},
      {2, "2\n10\n3\nkPa\n", "13.0", "null", "kPa"},
      {3, "2\n10\n3\nkPa", "\"13.0\"", "null", "kPa"},
  };
  // A scale of four newline-separated lines changes both the value and the unit for formats 2 and
  // 3, with or without a trailing newline; format 4 ignores it.
  for (const auto& c : cases) {
    const ChartRawdataFormatter formatter(13, c.format, c.scale);
    std::string text;
    formatter.format(raw, text);
    EXPECT_EQ(text, c.value) << c.format << " " << c.scale;
    formatter.format(error, text);
    EXPECT_EQ(text, c.error_value) << c.format;
    // Appending writes the same text after what is there.
    std::string reply = "[";
    formatter.append(raw, reply);
    reply += ',';
    formatter.append(error, reply);
    EXPECT_EQ(reply, "[" + c.value + "," + c.error_value) << c.format << " " << c.scale;
    EXPECT_EQ(formatter.unit(), c.unit) << c.format;
  }
  // Type 14 has no unit, so unit() returns an empty string.
  EXPECT_EQ(ChartRawdataFormatter(14, 2, "").unit(), "");
}

TEST(ChartRawdataFormatter, RefusesBadFormatsAndScales) {
  using testing_support::ThrownCode;
  // Format 6 is out of range; a scale with three lines, a non-numeric first or second line, or a
  // non-integer third line each fails with its own code.
  EXPECT_EQ(ThrownCode([] { ChartRawdataFormatter(13, 6, ""); }), 202801);
  EXPECT_EQ(ThrownCode([] { ChartRawdataFormatter(13, 2, "2\n10\n3"); }), 202810);
  EXPECT_EQ(ThrownCode([] { ChartRawdataFormatter(13, 2, "a\n10\n3\nkPa"); }), 202811);
  EXPECT_EQ(ThrownCode([] { ChartRawdataFormatter(13, 2, "2\nb\n3\nkPa"); }), 202812);
  EXPECT_EQ(ThrownCode([] { ChartRawdataFormatter(13, 2, "2\n10\n3.5\nkPa"); }), 202813);
}

}  // namespace
}  // namespace comapi
