// Table rows for the channel type tests and the checks that run them. Each
// check names its row (type code, raw word, operation) in the failure
// message, and runs the 32-bit forms beside the 16-bit ones: a 16-bit type
// must read only the low 16 bits of a 32-bit raw value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ldx/core/format.h"
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"
#include "platform/utf.h"

namespace korvex {
namespace detail {
namespace testing_chtype {

// High bits a 16-bit type must ignore in its 32-bit forms.
inline constexpr uint32_t kHighNoise = 0xA5A50000u;

// What a 16-bit type reads from one raw word.
struct ReadCase {
  int code;
  uint16_t raw;
  bool error;
  int scaled;
  double reading;
  const char16_t* text;       // toText without unit
  const char16_t* text_unit;  // toText with unit
  const char* decimal;        // toDecimalText (and, widened, toDecimalTextW)
};

inline std::string RowName(int code, uint32_t raw) {
  return Format("type %d raw 0x%04X", code, raw);
}

inline void ExpectReads(const ReadCase& c) {
  SCOPED_TRACE(RowName(c.code, c.raw));
  const KxChTypeBase& type = *KxChTypeByCode(c.code);
  const uint32_t raw32 = c.raw | kHighNoise;
  std::u16string text;
  std::string narrow;

  EXPECT_EQ(type.isError(c.raw), c.error);
  EXPECT_EQ(type.isError(raw32), c.error);
  EXPECT_EQ(type.toInt(c.raw), c.scaled);
  EXPECT_EQ(type.toInt(raw32), c.scaled);
  EXPECT_DOUBLE_EQ(type.toDouble(c.raw), c.reading);
  EXPECT_DOUBLE_EQ(type.toDouble(raw32), c.reading);
  EXPECT_DOUBLE_EQ(type.toDisplayDouble(raw32), c.reading);

  text = u"stale";
  type.toText(c.raw, false, text);
  EXPECT_EQ(platform::Utf16ToUtf8(text), platform::Utf16ToUtf8(c.text));
  type.toText(c.raw, true, text);
  EXPECT_EQ(platform::Utf16ToUtf8(text), platform::Utf16ToUtf8(c.text_unit));
  type.toText(raw32, true, text);
  EXPECT_EQ(platform::Utf16ToUtf8(text), platform::Utf16ToUtf8(c.text_unit));

  narrow = "stale";
  type.toDecimalText(c.raw, narrow);
  EXPECT_EQ(narrow, c.decimal);
  type.toDecimalText(raw32, narrow);
  EXPECT_EQ(narrow, c.decimal);
  type.toDecimalTextW(c.raw, text);
  EXPECT_EQ(platform::Utf16ToUtf8(text), c.decimal);
  type.toDecimalTextW(raw32, text);
  EXPECT_EQ(platform::Utf16ToUtf8(text), c.decimal);
}

// A raw word a 16-bit type computes: from a scaled integer or a reading, or
// by stepping from a raw word.
enum class Op { kFromInt, kFromDouble, kStepUp, kStepDown };

struct WordCase {
  int code;
  Op op;
  double arg;  // the integer, the reading or the raw word
  uint16_t want;
};

inline const char* OpName(Op op) {
  switch (op) {
    case Op::kFromInt: return "fromInt";
    case Op::kFromDouble: return "fromDouble";
    case Op::kStepUp: return "stepUp";
    case Op::kStepDown: return "stepDown";
  }
  return "?";
}

inline void ExpectWord(const WordCase& c) {
  SCOPED_TRACE(Format("type %d %s(%.17g)", c.code, OpName(c.op), c.arg));
  const KxChTypeBase& type = *KxChTypeByCode(c.code);
  switch (c.op) {
    case Op::kFromInt:
      EXPECT_EQ(type.fromInt(static_cast<int>(c.arg)), c.want);
      EXPECT_EQ(type.fromInt32(static_cast<int>(c.arg)), uint32_t{c.want});
      break;
    case Op::kFromDouble:
      EXPECT_EQ(type.fromDouble(c.arg), c.want);
      EXPECT_EQ(type.fromDouble32(c.arg), uint32_t{c.want});
      break;
    case Op::kStepUp: {
      const auto raw = static_cast<uint16_t>(c.arg);
      EXPECT_EQ(type.stepUp(raw), c.want);
      EXPECT_EQ(type.stepUp(raw | kHighNoise), uint32_t{c.want});
      break;
    }
    case Op::kStepDown: {
      const auto raw = static_cast<uint16_t>(c.arg);
      EXPECT_EQ(type.stepDown(raw), c.want);
      EXPECT_EQ(type.stepDown(raw | kHighNoise), uint32_t{c.want});
      break;
    }
  }
}

// The display rounding of one raw word (16-bit form); the 32-bit form must
// give the unrounded reading.
struct DisplayCase {
  int code;
  uint16_t raw;
  double display;
};

inline void ExpectDisplay(const DisplayCase& c) {
  SCOPED_TRACE(RowName(c.code, c.raw));
  const KxChTypeBase& type = *KxChTypeByCode(c.code);
  EXPECT_DOUBLE_EQ(type.toDisplayDouble(c.raw), c.display);
  EXPECT_DOUBLE_EQ(type.toDisplayDouble(uint32_t{c.raw}), type.toDouble(c.raw));
}

}  // namespace testing_chtype
}  // namespace detail
}  // namespace korvex
