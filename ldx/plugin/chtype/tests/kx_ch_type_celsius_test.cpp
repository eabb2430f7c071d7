/*
 * Checks the Celsius family (codes 13 and 269, 14, 208 and 464, 209 and 465, 65, 67) through the
 * shared row checkers, then runs a full Fahrenheit round trip and a guard on absurd inputs. For
 * code 13 the raw word read as a signed 16-bit number, less 1000, is the scaled integer in tenths,
 * so 63806 is -1730 and scales to -2730.
 */
#include "ldx/plugin/chtype/kx_ch_type_celsius.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ldx/plugin/chtype/tests/ch_type_cases.h"

namespace korvex {
namespace detail {
namespace {

using testing_chtype::Op;

// For code 14 the scaled integer is the Celsius tenths times 1.8 plus 320, floored: raw 2000 is
// 1000 tenths and gives 2120. Code 65 has no offset (raw equals scaled) and code 67 adds 50000 in
// hundredths, so raw 0 reads 500.00 hPa. Error rows still print their value in the decimal text.
TEST(KxChTypeCELSIUSFamily, ReadsRawWords) {
  const testing_chtype::ReadCase cases[] = {
      // code, raw, error, scaled, reading, text, text with unit, decimal
      {13, 1000, false, 0, 0.0, u"0.0", u"0.0 \u00B0C", "0.0"},
      {13, 995, false, -5, -0.5, u"-0.5", u"-0.5 \u00B0C", "-0.5"},
      {13, 1253, false, 253, 25.3, u"25.3", u"25.3 \u00B0C", "25.3"},
      {13, 63806, false, -2730, -273.0, u"-273.0", u"-273.0 \u00B0C", "-273.0"},
      {13, 31000, false, 30000, 3000.0, u"3000.0", u"3000.0 \u00B0C", "3000.0"},
      {13, 0xEEEE, true, -5370, -537.0, u"----", u"----", "-537.0"},
      {269, 877, false, -123, -12.3, u"-12.3", u"-12.3 \u00B0C", "-12.3"},
      {14, 1000, false, 320, 32.0, u"32.0", u"32.0 \u00B0F", "32.0"},
      {14, 2000, false, 2120, 212.0, u"212.0", u"212.0 \u00B0F", "212.0"},
      {14, 999, false, 318, 31.8, u"31.8", u"31.8 \u00B0F", "31.8"},  // floor(-1.8)
      {14, 63806, false, -4594, -459.4, u"-459.4", u"-459.4 \u00B0F", "-459.4"},
      {14, 0xEEEE, true, -9346, -934.6, u"----", u"----", "-934.6"},
      {208, 1555, false, 555, 55.0, u"55", u"55 %", "55"},
      // Read truncates toward zero, the texts round down.
      {208, 995, false, -5, 0.0, u"-1", u"-1 %", "-1"},
      {464, 985, false, -15, -1.0, u"-2", u"-2 %", "-2"},
      {208, 0xEEEE, true, -5370, -537.0, u"----", u"----", "-537"},
      {209, 1555, false, 555, 55.5, u"55.5", u"55.5 %", "55.5"},
      {465, 995, false, -5, -0.5, u"-0.5", u"-0.5 %", "-0.5"},
      {65, 10132, false, 10132, 1013.2, u"1013.2", u"1013.2 hPa", "1013.2"},
      {65, 0xEEED, false, 61165, 6116.5, u"6116.5", u"6116.5 hPa", "6116.5"},
      {65, 0xEEEE, true, 61166, 6116.6, u"----", u"----", "6116.6"},
      {67, 0, false, 50000, 500.0, u"500.00", u"500.00 hPa", "500.00"},
      {67, 61152, false, 111152, 1111.52, u"1111.52", u"1111.52 hPa", "1111.52"},
      {67, 0xEEEE, true, 111166, 1111.66, u"----", u"----", "1111.66"},
  };
  for (const auto& c : cases) testing_chtype::ExpectReads(c);
}

// Code 208 steps by 10, a whole percent, and holds only near the signed 16-bit edges (32757 up,
// 0x800A down), never at its own limits, while 13, 14, 209, 65 and 67 hold at theirs. For 13 the
// steps follow the signed value, so 0xFFFF (-100.1) steps up to 0 (-100.0); for 65, 0xFFFF lies
// above maxRaw 0xEEED in raw order and stays put.
TEST(KxChTypeCELSIUSFamily, ComputesRawWords) {
  const testing_chtype::WordCase cases[] = {
      {13, Op::kFromDouble, -0.5, 995},
      {13, Op::kFromDouble, 25.3, 1253},
      {13, Op::kFromDouble, -273.0, 63806},
      {13, Op::kFromDouble, 4000.0, 41000},  // past maxRaw: no clamping
      {13, Op::kFromInt, -2730, 63806},
      {13, Op::kFromInt, 30000, 31000},
      {13, Op::kFromInt, 64536, 0},  // cut to 16 bits
      {13, Op::kStepUp, 30999, 31000},
      {13, Op::kStepUp, 31000, 31000},
      {13, Op::kStepUp, 0xFFFF, 0},  // -100.1 to -100.0 crosses the raw wrap
      {13, Op::kStepDown, 0, 0xFFFF},
      {13, Op::kStepDown, 63807, 63806},
      {13, Op::kStepDown, 63806, 63806},
      {14, Op::kFromInt, 320, 1000},
      {14, Op::kFromInt, 318, 999},
      {14, Op::kFromDouble, 212.0, 2000},
      {14, Op::kFromDouble, 32.0, 1000},
      {14, Op::kStepUp, 31000, 31000},
      {14, Op::kStepDown, 63806, 63806},
      {14, Op::kStepDown, 1000, 999},
      {208, Op::kFromDouble, 55.5, 1555},
      {208, Op::kStepUp, 1555, 1565},
      {208, Op::kStepUp, 32756, 32766},
      {208, Op::kStepUp, 32757, 32757},
      {208, Op::kStepUp, 31000, 31010},  // limits are not looked at
      {208, Op::kStepDown, 1555, 1545},
      {208, Op::kStepDown, 0x800B, 0x8001},
      {208, Op::kStepDown, 0x800A, 0x800A},
      {209, Op::kFromDouble, -0.05, 999},  // floor, not truncation
      {209, Op::kStepUp, 31000, 31000},
      {65, Op::kFromDouble, 1013.2, 10132},
      {65, Op::kFromInt, 70000, 4464},
      {65, Op::kStepUp, 0xEEED, 0xEEED},
      {65, Op::kStepUp, 0xFFFF, 0xFFFF},
      {65, Op::kStepDown, 0, 0},
      {67, Op::kFromDouble, 1013.25, 51325},
      {67, Op::kFromDouble, 500.0, 0},
      {67, Op::kFromInt, 49999, 0xFFFF},
      {67, Op::kStepUp, 61152, 61152},
      {67, Op::kStepUp, 61151, 61152},
      {67, Op::kStepDown, 0, 0},
  };
  for (const auto& c : cases) testing_chtype::ExpectWord(c);
}

// Fahrenheit rounds down one way and up the other so that no stored word
// changes when a value is shown and written back.
TEST(KxChTypeFAHRENHEIT, EveryValidWordSurvivesToIntAndBack) {
  // Walks every Celsius tenth from -2730 to 30000 and stops at the first word that does not come
  // back. Example: raw 999 (-0.1) reads 318, the floor of 318.2, and fromInt(318) must then take
  // -2 / 1.8 = -1.11 up to -1 to give 999 again.
  const KxChTypeBase& type = kKxChTypeFAHRENHEIT;
  for (int reading = -2730; reading <= 30000; ++reading) {
    const auto raw = static_cast<uint16_t>(reading + 1000);
    ASSERT_EQ(type.fromInt(type.toInt(raw)), raw) << testing_chtype::RowName(14, raw);
  }
}

// Only agreement is asserted: huge readings of either sign and NaN must all map to one word, which
// the test leaves unfixed.
TEST(KxChTypeCELSIUS, AbsurdReadingsGiveADefinedWord) {
  const KxChTypeBase& type = kKxChTypeCELSIUS;
  // Not a reading any device sends; what matters is no undefined conversion.
  EXPECT_EQ(type.fromDouble(1e300), type.fromDouble(-1e300));
  EXPECT_EQ(type.fromDouble(std::nan("")), type.fromDouble(1e300));
}

}  // namespace
}  // namespace detail
}  // namespace korvex
