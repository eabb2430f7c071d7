/*
 * Checks the types with a signed 16-bit floating encoding (codes 146, 129, 66, 154), which share
 * the encoding and differ in scale, unit and text, through the shared read, word and display
 * checkers, then walks every raw word to prove the steps reach neighbouring values; the same walk
 * runs on code 329.
 */
#include "ldx/plugin/chtype/kx_ch_type_floating_point.h"

#include <gtest/gtest.h>

#include <climits>

#include "ldx/plugin/chtype/kx_ch_type_illuminance.h"
#include "ldx/plugin/chtype/tests/ch_type_cases.h"

namespace korvex {
namespace detail {
namespace {

using testing_chtype::Op;

// Raw words of the signed encoding used below (sign, exponent, mantissa):
//   0x8FFB  1, 0, 4091  -5          0xA3F2  1, 2, 1010  -12344
//   0x2C0E  0, 2, 3086  12344       0x5F12  0, 5, 3858  123456
//   0x7FFF  0, 7, 4095  524160      0xF010  1, 7, 16    -522240
//   0xF000  1, 7, 0     -524288 (error marker), through 0xF00F
TEST(KxChTypeFloatingPointFamily, ReadsRawWords) {
  // By the word table above, a value is the mantissa, less 4096 when the sign bit is set, shifted
  // left by the exponent: 0x2C0E is 3086 << 2 = 12344, 0xA3F2 is (1010 - 4096) << 2 = -12344.
  // Texts keep four digits and cut the rest, so 52416.0 mV shows as 52.41 V; code 66 prints whole
  // ppm unshortened.
  const testing_chtype::ReadCase cases[] = {
      // code, raw, error, scaled, reading, text, text with unit, decimal
      {146, 0x0000, false, 0, 0.0, u"0.0", u"0.0 mV", "0.0"},
      {146, 0x0005, false, 5, 0.5, u"0.5", u"0.5 mV", "0.5"},
      {146, 0x8FFB, false, -5, -0.5, u"-0.5", u"-0.5 mV", "-0.5"},
      {146, 0x000C, false, 12, 1.2, u"1.2", u"1.2 mV", "1.2"},
      {146, 0x007B, false, 123, 12.3, u"12.3", u"12.3 mV", "12.3"},
      {146, 0x04D2, false, 1234, 123.4, u"123.4", u"123.4 mV", "123.4"},
      {146, 0x2C0E, false, 12344, 1234.4, u"1.234", u"1.234 V", "1234.4"},
      {146, 0x5F12, false, 123456, 12345.6, u"12.34", u"12.34 V", "12345.6"},
      {146, 0x7FFF, false, 524160, 52416.0, u"52.41", u"52.41 V", "52416.0"},
      // The sign goes in front of the shortened digits.
      {146, 0xA3F2, false, -12344, -1234.4, u"-1.234", u"-1.234 V", "-1234.4"},
      {146, 0xF010, false, -522240, -52224.0, u"-52.22", u"-52.22 V", "-52224.0"},
      {146, 0xF000, true, -524288, -52428.8, u"----", u"----", "-52428.8"},
      {146, 0xF00F, true, -522368, -52236.8, u"----", u"----", "-52236.8"},

      {129, 0x0005, false, 5, 0.05, u"0.05", u"0.05 mA", "0.05"},
      {129, 0x002A, false, 42, 0.42, u"0.42", u"0.42 mA", "0.42"},
      {129, 0x007B, false, 123, 1.23, u"1.23", u"1.23 mA", "1.23"},
      {129, 0x04D2, false, 1234, 12.34, u"12.34", u"12.34 mA", "12.34"},
      {129, 0x2C0E, false, 12344, 123.44, u"123.4", u"123.4 mA", "123.44"},
      {129, 0x5F12, false, 123456, 1234.56, u"1.234", u"1.234 A", "1234.56"},
      {129, 0x7FFF, false, 524160, 5241.6, u"5.241", u"5.241 A", "5241.60"},
      {129, 0x8FFB, false, -5, -0.05, u"-0.05", u"-0.05 mA", "-0.05"},
      {129, 0xF005, true, -523648, -5236.48, u"----", u"----", "-5236.48"},

      {66, 0x0000, false, 0, 0.0, u"0", u"0 ppm", "0"},
      {66, 0x04D2, false, 1234, 1234.0, u"1234", u"1234 ppm", "1234"},
      {66, 0x8FFB, false, -5, -5.0, u"-5", u"-5 ppm", "-5"},
      {66, 0xF010, false, -522240, -522240.0, u"-522240", u"-522240 ppm", "-522240"},
      {66, 0xF000, true, -524288, -524288.0, u"----", u"----", "-524288"},

      {154, 0x04D2, false, 1234, 123.4, u"123.4", u"123.4 dB", "123.4"},
      {154, 0x8FFB, false, -5, -0.5, u"-0.5", u"-0.5 dB", "-0.5"},
      {154, 0xF00F, true, -522368, -52236.8, u"----", u"----", "-52236.8"},
  };
  for (const auto& c : cases) testing_chtype::ExpectReads(c);
}

// Positive values from 4096 up need a mantissa of at least 2048, so 4096 is 2048 << 1 (0x1800) and
// 524161 drops its low bit to 524160 (0x7FFF); -4096 has two encodings and fromInt picks 0x9800.
// For code 129, 0.29 times 100 falls just below 29 in double arithmetic, yet the row wants 29.
TEST(KxChTypeFloatingPointFamily, ComputesRawWords) {
  // Steps move one mantissa unit at the word's exponent: 0x8000 (-4096) steps down to 0x97FF,
  // (2047 - 4096) << 1 = -4098, and 0x9000 (-8192) to 0xA7FF, -8196.
  const testing_chtype::WordCase cases[] = {
      {146, Op::kFromInt, 0, 0x0000},
      {146, Op::kFromInt, 4095, 0x0FFF},
      {146, Op::kFromInt, 4096, 0x1800},
      {146, Op::kFromInt, -1, 0x8FFF},
      {146, Op::kFromInt, -5, 0x8FFB},
      {146, Op::kFromInt, -4095, 0x8001},
      {146, Op::kFromInt, -4096, 0x9800},
      {146, Op::kFromInt, -4097, 0x9800},  // magnitude truncated toward zero
      {146, Op::kFromInt, -12344, 0xA3F2},
      {146, Op::kFromInt, 524161, 0x7FFF},
      {146, Op::kFromInt, 600000, 0xF000},  // exponent past 7: the marker
      {146, Op::kFromInt, -524288, 0xF000},
      {146, Op::kFromInt, INT_MIN, 0xF000},
      {146, Op::kFromInt, INT_MAX, 0xF000},
      {146, Op::kFromDouble, -0.5, 0x8FFB},
      {129, Op::kFromDouble, 0.29, 0x001D},
      {66, Op::kFromDouble, 1234.0, 0x04D2},
      {154, Op::kFromDouble, 123.4, 0x04D2},
      {146, Op::kStepUp, 0x8FFF, 0x0000},  // -1 to 0
      {146, Op::kStepDown, 0x0000, 0x8FFF},
      {146, Op::kStepUp, 0x9800, 0x8001},  // -4096 to -4095
      {146, Op::kStepDown, 0x8001, 0x8000},
      {146, Op::kStepDown, 0x8000, 0x97FF},  // -4096 to -4098
      {146, Op::kStepDown, 0x9000, 0xA7FF},
      {146, Op::kStepUp, 0x0FFF, 0x1800},
      {146, Op::kStepDown, 0x1800, 0x0FFF},
      {146, Op::kStepUp, 0x8005, 0x8006},
      {146, Op::kStepDown, 0x0005, 0x0004},
      {146, Op::kStepUp, 0x7FFF, 0x7FFF},
      {146, Op::kStepDown, 0xF000, 0xF000},
  };
  for (const auto& c : cases) testing_chtype::ExpectWord(c);
}

TEST(KxChTypeFloatingPointFamily, RoundsForDisplay) {
  // Rows show the 16-bit display form dropping the fraction of readings of 1000 and more for codes
  // 146 and 154 (12345.6 to 12345.0) and leaving smaller ones as read.
  const testing_chtype::DisplayCase cases[] = {
      {146, 0x5F12, 12345.0},  // 12345.6
      {146, 0x2C0E, 1234.0},   // 1234.4
      {146, 0x04D2, 123.4},
      {146, 0x007B, 12.3},
      {146, 0x000C, 1.2},
      {146, 0xA3F2, -1234.4},  // negative readings are not rounded
      {154, 0x2C0E, 1234.0},
      {154, 0x04D2, 123.4},
      {129, 0x2C0E, 123.44},   // current and CO2 are never rounded
      {66, 0x2C0E, 12344.0},
  };
  for (const auto& c : cases) testing_chtype::ExpectDisplay(c);
}

// Every value survives fromInt; on the words fromInt produces, each step
// reaches a neighbouring value that steps back to the same value (-4096 has
// two words, 0x8000 and 0x9800, so the word may differ).
void ExpectStepsAreNeighbours(const KxChTypeBase& type, int code) {
  // All 65536 words are visited and each value must survive fromInt, but only words already in
  // fromInt's encoding and not errors are stepped, since 0x8000 and 0x9800 both read -4096. A step
  // that returns its input is a hold and is skipped; each ASSERT ends this helper at the first
  // failure.
  for (uint32_t w = 0; w <= 0xFFFF; ++w) {
    const auto raw = static_cast<uint16_t>(w);
    const int value = type.toInt(raw);
    const uint16_t canonical = type.fromInt(value);
    ASSERT_EQ(type.toInt(canonical), value) << testing_chtype::RowName(code, raw);
    if (canonical != raw || type.isError(raw)) continue;
    SCOPED_TRACE(testing_chtype::RowName(code, raw));
    const uint16_t up = type.stepUp(raw);
    if (up != raw) {
      ASSERT_GT(type.toInt(up), value);
      ASSERT_EQ(type.toInt(type.stepDown(up)), value);
    }
    const uint16_t down = type.stepDown(raw);
    if (down != raw) {
      ASSERT_LT(type.toInt(down), value);
      ASSERT_EQ(type.toInt(type.stepUp(down)), value);
    }
  }
}

TEST(KxChTypeFloatingPointNumberType0, StepsAreNeighboursOnEncodedWords) {
  ExpectStepsAreNeighbours(kKxChTypeVOLTAGE_100_MICRO_V, 146);
}

// Code 329 uses the unsigned 4-bit-exponent encoding, so the walk covers a second word format
// under the same rules.
TEST(KxChTypeILLUMINANCE, StepsAreNeighboursOnEncodedWords) {
  ExpectStepsAreNeighbours(kKxChTypeILLUMINANCE_CUMULATIVE, 329);
}

}  // namespace
}  // namespace detail
}  // namespace korvex
