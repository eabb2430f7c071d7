/*
 * Checks the types with an unsigned 16-bit floating encoding (codes 73, 329, 85, 341) through the
 * shared read, word and display checkers. By the word table above a value is the 12-bit mantissa
 * shifted left by the 4-bit exponent: 0x996B is 2411 << 9 = 1234432, and 0xFFFF, 4095 << 15 =
 * 134184960, is the largest.
 */
#include "ldx/plugin/chtype/kx_ch_type_illuminance.h"

#include <gtest/gtest.h>

#include "ldx/plugin/chtype/tests/ch_type_cases.h"

namespace korvex {
namespace detail {
namespace {

using testing_chtype::Op;

// Raw words of the unsigned encoding used below (exponent, mantissa, value):
//   0x04D2  0, 1234   1234        0x2C0E   2, 3086  12344
//   0x5F12  5, 3858   123456      0x996B   9, 2411  1234432
//   0xCBC6 12, 3014   12345344    0xEEEE  14, 3822  62619648
//   0xDA4D 13, 2637   21602304    0xFFFF  15, 4095  134184960
TEST(KxChTypeILLUMINANCEFamily, ReadsRawWords) {
  // Code 73 reads hundredths of a lux and its texts keep four digits, cutting the rest, with klx
  // from 12344.32 lx on (12.34 klx); 329 reads whole lxh with klxh and Mlxh steps; 85 reads
  // thousandths, shown in mW/cm2 below 1 W/cm2; 341 reads millionths shown in mW/cm2h. Only 73 and
  // 85 treat 0xEEEE as an error, and for 73 and 329 the all-ones word prints its whole scaled
  // integer in the base unit.
  const testing_chtype::ReadCase cases[] = {
      // code, raw, error, scaled, reading, text, text with unit, decimal
      {73, 0x0005, false, 5, 0.05, u"0.05", u"0.05 lx", "0.05"},
      {73, 0x002A, false, 42, 0.42, u"0.42", u"0.42 lx", "0.42"},
      {73, 0x007B, false, 123, 1.23, u"1.23", u"1.23 lx", "1.23"},
      {73, 0x04D2, false, 1234, 12.34, u"12.34", u"12.34 lx", "12.34"},
      {73, 0x2C0E, false, 12344, 123.44, u"123.4", u"123.4 lx", "123.44"},
      {73, 0x5F12, false, 123456, 1234.56, u"1234", u"1234 lx", "1234.56"},
      {73, 0x996B, false, 1234432, 12344.32, u"12.34", u"12.34 klx", "12344.32"},
      {73, 0xCBC6, false, 12345344, 123453.44, u"123.4", u"123.4 klx", "123453.44"},
      {73, 0xDA4D, false, 21602304, 216023.04, u"216.0", u"216.0 klx", "216023.04"},
      {73, 0xFFFF, false, 134184960, 1341849.6, u"134184960", u"134184960 lx", "1341849.60"},
      {73, 0x0000, false, 0, 0.0, u"0.00", u"0.00 lx", "0.00"},
      {73, 0xEEEE, true, 62619648, 626196.48, u"----", u"----", "626196.48"},
      // A word with exponent but a small mantissa is still a plain reading.
      {73, 0x1005, false, 10, 0.1, u"0.10", u"0.10 lx", "0.10"},

      {329, 0x04D2, false, 1234, 1234.0, u"1234", u"1234 lxh", "1234"},
      {329, 0x0005, false, 5, 5.0, u"5", u"5 lxh", "5"},
      {329, 0x2C0E, false, 12344, 12344.0, u"12.34", u"12.34 klxh", "12344"},
      {329, 0x5F12, false, 123456, 123456.0, u"123.4", u"123.4 klxh", "123456"},
      {329, 0x996B, false, 1234432, 1234432.0, u"1234", u"1234 klxh", "1234432"},
      {329, 0xCBC6, false, 12345344, 12345344.0, u"12.34", u"12.34 Mlxh", "12345344"},
      {329, 0xEEEE, false, 62619648, 62619648.0, u"62.61", u"62.61 Mlxh", "62619648"},
      {329, 0xFFFF, false, 134184960, 134184960.0, u"134184960", u"134184960 lxh", "134184960"},

      {85, 0x0005, false, 5, 0.005, u"0.005", u"0.005 mW/cm2", "0.005"},
      {85, 0x002A, false, 42, 0.042, u"0.042", u"0.042 mW/cm2", "0.042"},
      {85, 0x007B, false, 123, 0.123, u"0.123", u"0.123 mW/cm2", "0.123"},
      {85, 0x04D2, false, 1234, 1.234, u"1.234", u"1.234 mW/cm2", "1.234"},
      {85, 0x2C0E, false, 12344, 12.344, u"12.34", u"12.34 mW/cm2", "12.344"},
      {85, 0x5F12, false, 123456, 123.456, u"123.4", u"123.4 mW/cm2", "123.456"},
      {85, 0x996B, false, 1234432, 1234.432, u"1.234", u"1.234 W/cm2", "1234.432"},
      {85, 0xCBC6, false, 12345344, 12345.344, u"12.34", u"12.34 W/cm2", "12345.344"},
      {85, 0xFFFF, false, 134184960, 134184.96, u"13418", u"13418 W/cm2", "134184.960"},
      {85, 0xEEEE, true, 62619648, 62619.648, u"----", u"----", "62619.648"},

      {341, 0x0005, false, 5, 0.000005, u"0.005", u"0.005 mW/cm2h", "0.000005"},
      {341, 0x5F12, false, 123456, 0.123456, u"123.4", u"123.4 mW/cm2h", "0.123456"},
      {341, 0x996B, false, 1234432, 1.234432, u"1234", u"1234 mW/cm2h", "1.234432"},
      {341, 0xCBC6, false, 12345344, 12.345344, u"12.34", u"12.34 W/cm2h", "12.345344"},
      {341, 0xEEEE, false, 62619648, 62.619648, u"62.61", u"62.61 W/cm2h", "62.619648"},
  };
  for (const auto& c : cases) testing_chtype::ExpectReads(c);
}

TEST(KxChTypeILLUMINANCEFamily, ComputesRawWords) {
  // fromInt drops the low bits the exponent shifts out (4097 gives 2048 << 1, 0x1800), turns -5
  // into 0, and gives the largest word for 2^27 and INT_MAX. Steps move one mantissa unit at the
  // word's exponent: 0x1800 (4096) goes up to 0x1801 (4098), and 0xEFFF (4095 << 14 = 67092480) to
  // 0xF800 (2048 << 15 = 67108864). On code 329, 1234.95 gives 1235, not 1234.
  const testing_chtype::WordCase cases[] = {
      {73, Op::kFromInt, 4095, 0x0FFF},
      {73, Op::kFromInt, 4096, 0x1800},
      {73, Op::kFromInt, 4097, 0x1800},  // low bits are dropped
      {73, Op::kFromInt, 123456, 0x5F12},
      {73, Op::kFromInt, 21602304, 0xDA4D},
      {73, Op::kFromInt, -5, 0},
      {73, Op::kFromInt, 134184960, 0xFFFF},
      // Past the largest word the exponent would need a fifth bit; the
      // largest word is the nearest there is.
      {73, Op::kFromInt, 134217728, 0xFFFF},
      {73, Op::kFromInt, 2147483647, 0xFFFF},
      {73, Op::kFromDouble, 12.34, 0x04D2},
      {73, Op::kFromDouble, 0.29, 29},
      {73, Op::kStepUp, 0x0FFF, 0x1800},
      {73, Op::kStepUp, 0x1800, 0x1801},
      {73, Op::kStepUp, 0xFFFE, 0xFFFF},
      {73, Op::kStepUp, 0xFFFF, 0xFFFF},
      {73, Op::kStepUp, 0xEEED, 0xEEEE},  // no look at limits or markers
      {73, Op::kStepUp, 0xEFFF, 0xF800},  // exponent 14 to 15, mid mantissa
      {73, Op::kStepDown, 0x1800, 0x0FFF},
      {73, Op::kStepDown, 0x1801, 0x1800},
      {73, Op::kStepDown, 0x1000, 0x0FFF},
      {73, Op::kStepDown, 0, 0},
      {329, Op::kFromDouble, 1234.0, 0x04D2},
      {329, Op::kFromDouble, 1234.95, 0x04D3},
      {85, Op::kFromDouble, 1.234, 0x04D2},
      {341, Op::kFromDouble, 0.001234, 0x04D2},
      {341, Op::kStepUp, 0x7FFF, 0x8800},
  };
  for (const auto& c : cases) testing_chtype::ExpectWord(c);
}

TEST(KxChTypeILLUMINANCEFamily, RoundsForDisplay) {
  // The 16-bit display form keeps four significant digits and cuts the rest: for code 73 from 100
  // up (123453.44 to 123400.0), for 329 in every row, for 85 from 1234.432 to 1234.0, and for 341
  // from 12.345344 to 12.34, while 341 leaves 1.234432 as read.
  const testing_chtype::DisplayCase cases[] = {
      {73, 0xCBC6, 123400.0},  // 123453.44
      {73, 0x996B, 12340.0},   // 12344.32
      {73, 0x5F12, 1234.0},    // 1234.56
      {73, 0x2C0E, 123.4},     // 123.44
      {73, 0x04D2, 12.34},     // not rounded below 100
      {329, 0xCBC6, 12340000.0},
      {329, 0x996B, 1234000.0},
      {329, 0x5F12, 123400.0},
      {329, 0x2C0E, 12340.0},
      {329, 0x04D2, 1234.0},
      {329, 0x007B, 123.0},
      {85, 0x996B, 1234.0},  // 1234.432
      {85, 0x5F12, 123.4},   // 123.456
      {85, 0x2C0E, 12.34},   // 12.344
      {85, 0x04D2, 1.234},
      {341, 0xCBC6, 12.34},  // 12.345344
      {341, 0x996B, 1.234432},
  };
  for (const auto& c : cases) testing_chtype::ExpectDisplay(c);
}

}  // namespace
}  // namespace detail
}  // namespace korvex
