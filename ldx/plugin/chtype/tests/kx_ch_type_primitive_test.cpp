/*
 * Tests the primitive channel types found by code, through the shared case tables and directly.
 * The 16-bit rows go through ExpectReads and ExpectWord: a raw word is read into a scaled number,
 * a reading, plain and unit text and decimal text, and words are computed back from ints, doubles
 * and steps. The 32-bit cumulative pulse type is checked through its 32-bit overloads. Each of its
 * 16-bit and text operations must throw SeriousError with a fixed source, a positive line and a
 * fixed message.
 */
#include "ldx/plugin/chtype/kx_ch_type_primitive.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/chtype/tests/ch_type_cases.h"

namespace korvex {
namespace detail {
namespace {

using testing_chtype::Op;

// An error word shows "----" in both text forms, but its decimal text still gives the number, as
// with 0x8005 → "0.005". For code 384, bit 0x4000 is the sign and the low 14 bits are the
// magnitude, so 0x4064 is -100 mV, shown as "-0.100" V. For codes 78 and 1001, 0xF000 and above
// are errors, while 0xEFFF reads as valid for 77 and 1003.
TEST(KxChTypePrimitiveUINT16Family, ReadsRawWords) {
  const testing_chtype::ReadCase cases[] = {
      // code, raw, error, scaled, reading, text, text with unit, decimal
      {352, 0, false, 0, 0.0, u"0", u"0 pulse", "0"},
      {352, 0x3FFF, false, 16383, 16383.0, u"16383", u"16383 pulse", "16383"},
      {352, 0x8000, true, 32768, 32768.0, u"----", u"----", "32768"},
      {352, 0xEEEE, true, 61166, 61166.0, u"----", u"----", "61166"},
      // Sign-magnitude millivolts, read in volts.
      {384, 0x4064, false, -100, -0.1, u"-100", u"-100 mV", "-0.100"},
      {384, 0x0064, false, 100, 0.1, u"100", u"100 mV", "0.100"},
      {384, 0x4000, false, 0, 0.0, u"0", u"0 mV", "0.000"},
      {384, 0x7FFF, false, -16383, -16.383, u"-16383", u"-16383 mV", "-16.383"},
      {384, 0x8005, true, 5, 0.005, u"----", u"----", "0.005"},
      {77, 0xEFFF, false, 61439, 61439.0, u"61439", u"61439 pulse", "61439"},
      {78, 0xF000, true, 61440, 61440.0, u"----", u"----", "61440"},
      {78, 0xF002, true, 61442, 61442.0, u"----", u"----", "61442"},
      // No unit, and not even the blank.
      {1002, 12, false, 12, 12.0, u"12", u"12", "12"},
      {1001, 0xF000, true, 61440, 61440.0, u"----", u"----", "61440"},
      {1003, 0xEFFF, false, 61439, 61439.0, u"61439", u"61439", "61439"},
  };
  for (const auto& c : cases) testing_chtype::ExpectReads(c);
}

// For 352, 2.95 becomes 3, so it rounds where the null type truncates. The int 70000 keeps only
// its low 16 bits: 70000 - 65536 = 4464. Steps stop at 0x3FFF going up and at 0 going down. For
// 384, INT_MIN gives 0x4000: the sign is set and the magnitude is zero.
TEST(KxChTypePrimitiveUINT16Family, ComputesRawWords) {
  const testing_chtype::WordCase cases[] = {
      {352, Op::kFromDouble, 2.95, 3},
      {352, Op::kFromInt, 70000, 4464},
      {352, Op::kStepUp, 0x3FFE, 0x3FFF},
      {352, Op::kStepUp, 0x3FFF, 0x3FFF},
      {352, Op::kStepDown, 5, 4},
      {352, Op::kStepDown, 0, 0},
      {384, Op::kFromInt, -100, 0x4064},
      {384, Op::kFromInt, 100, 0x0064},
      {384, Op::kFromInt, INT_MIN, 0x4000},  // magnitude bits of 2^31 are all 0
      {384, Op::kFromDouble, -0.1, 0x4064},
      {384, Op::kFromDouble, 16.383, 0x3FFF},
      // Steps compare raw words: only positive readings below the top move up,
      // and no valid word moves down (minRaw 0x7FFF is above them all).
      {384, Op::kStepUp, 0x0064, 0x0065},
      {384, Op::kStepUp, 0x3FFF, 0x3FFF},
      {384, Op::kStepUp, 0x4064, 0x4064},
      {384, Op::kStepDown, 0x0064, 0x0064},
      {384, Op::kStepDown, 0x4064, 0x4064},
      {77, Op::kStepUp, 0xEFFE, 0xEFFF},
      {77, Op::kStepUp, 0xEFFF, 0xEFFF},
      {78, Op::kFromDouble, 61439.0, 0xEFFF},
      {1003, Op::kFromDouble, 7.0, 7},
      {1001, Op::kStepDown, 0, 0},
  };
  for (const auto& c : cases) testing_chtype::ExpectWord(c);
}

// The 32-bit counter: only the 32-bit forms read it.
TEST(KxChTypePULSE_PipitE_CUMULATIVE, ReadsThirtyTwoBitCounts) {
  // The raw word is a uint32_t, so every call below resolves to the 32-bit overloads.
  struct Case {
    int code;
    uint32_t raw;
    int scaled;
    const char* decimal;
  } cases[] = {
      {333, 0, 0, "0"},
      {334, 70000, 70000, "70000"},
      {589, 0x7FFFFFFF, INT_MAX, "2147483647"},
      // Counts from 2^31 read negative.
      {590, 0x80000000, INT_MIN, "-2147483648"},
      {333, 0xFFFFFFFF, -1, "-1"},
  };
  // The decimal text is checked in narrow and wide form. The wide text is turned into UTF-8 so
  // that both compare against one expected string.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing_chtype::RowName(c.code, c.raw));
    const KxChTypeBase& type = *KxChTypeByCode(c.code);
    EXPECT_FALSE(type.isError(c.raw));
    EXPECT_EQ(type.toInt(c.raw), c.scaled);
    EXPECT_DOUBLE_EQ(type.toDouble(c.raw), c.scaled);
    EXPECT_DOUBLE_EQ(type.toDisplayDouble(c.raw), c.scaled);
    std::string narrow;
    type.toDecimalText(c.raw, narrow);
    EXPECT_EQ(narrow, c.decimal);
    std::u16string wide;
    type.toDecimalTextW(c.raw, wide);
    EXPECT_EQ(platform::Utf16ToUtf8(wide), c.decimal);
  }
}

// Steps compare as unsigned here: 0x7FFFFFFF steps up to 0x80000000, and steps stop at 0xFFFFFFFF
// and at 0. Reads, by contrast, treat counts from 2^31 as negative. fromDouble32 rounds (12.95 →
// 13), and -2.0 becomes the two's complement word 0xFFFFFFFE.
TEST(KxChTypePULSE_PipitE_CUMULATIVE, ComputesThirtyTwoBitWords) {
  const KxChTypeBase& type = kKxChTypePULSE_PipitE_CUMULATIVE;
  EXPECT_EQ(type.stepUp(uint32_t{5}), 6u);
  EXPECT_EQ(type.stepUp(uint32_t{0x7FFFFFFF}), 0x80000000u);
  EXPECT_EQ(type.stepUp(uint32_t{0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(type.stepDown(uint32_t{0x80000000}), 0x7FFFFFFFu);
  EXPECT_EQ(type.stepDown(uint32_t{0}), 0u);
  EXPECT_EQ(type.fromInt32(-1), 0xFFFFFFFFu);
  EXPECT_EQ(type.fromInt32(123456789), 123456789u);
  EXPECT_EQ(type.fromDouble32(12.95), 13u);
  EXPECT_EQ(type.fromDouble32(-2.0), 0xFFFFFFFEu);
}

// Reading a 32-bit counter through a 16-bit word would silently lose counts,
// so each 16-bit operation, and each text operation (they work on 16 bits),
// raises the assertion with its own line.
TEST(KxChTypePULSE_PipitE_CUMULATIVE, RefusesEverySixteenBitOperation) {
  // raw16 is a uint16_t, so these calls resolve to the 16-bit overloads.
  const KxChTypeBase& type = kKxChTypePULSE_PipitE_CUMULATIVE;
  const uint16_t raw16 = 5;
  std::u16string wide;
  std::string narrow;
  // Each call is wrapped in a std::function that captures by reference, so one loop can expect the
  // throw from every case. "toText 32-bit" shows that text refuses even a 32-bit word.
  const struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"isError", [&] { type.isError(raw16); }},
      {"maxRaw", [&] { type.maxRaw(); }},
      {"minRaw", [&] { type.minRaw(); }},
      {"stepUp", [&] { type.stepUp(raw16); }},
      {"stepDown", [&] { type.stepDown(raw16); }},
      {"toInt", [&] { type.toInt(raw16); }},
      {"fromInt", [&] { type.fromInt(5); }},
      {"toDouble", [&] { type.toDouble(raw16); }},
      {"fromDouble", [&] { type.fromDouble(5.0); }},
      {"toText", [&] { type.toText(raw16, false, wide); }},
      {"toText 32-bit", [&] { type.toText(uint32_t{5}, true, wide); }},
      {"toDecimalTextW", [&] { type.toDecimalTextW(raw16, wide); }},
      {"toDecimalText", [&] { type.toDecimalText(raw16, narrow); }},
      {"toDisplayDouble", [&] { type.toDisplayDouble(raw16); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // If the call returns, ADD_FAILURE records it. Any exception other than SeriousError escapes
    // the catch and fails the test.
    try {
      c.call();
      ADD_FAILURE() << "no SeriousError";
    } catch (const SeriousError& e) {
      EXPECT_EQ(e.source, "common\\include\\KxChType");
      EXPECT_GT(e.line, 0);
      EXPECT_EQ(e.message, "使用禁止");
      // what() joins the fixed prefix, the source, the line in parentheses and the message.
      EXPECT_EQ(std::string(e.what()), "serious error:common\\include\\KxChType(" +
                                           std::to_string(e.line) + ") 使用禁止");
    }
  }
}

}  // namespace
}  // namespace detail
}  // namespace korvex
