#include "ldx/plugin/chtype/kx_ch_type_null.h"

#include <gtest/gtest.h>

#include "ldx/plugin/chtype/tests/ch_type_cases.h"

namespace korvex {
namespace detail {
namespace {

using testing_chtype::Op;

// An unknown channel shows the raw word as it came: no marker, no unit.
TEST(KxChTypeNull, ReadsRawWordsAsPlainNumbers) {
  const testing_chtype::ReadCase cases[] = {
      {0, 0xEEEE, false, 61166, 61166.0, u"61166", u"61166", "61166"},
      {12, 0, false, 0, 0.0, u"0", u"0", "0"},
      {1004, 0xFFFF, false, 65535, 65535.0, u"65535", u"65535", "65535"},
      {-1, 0x8000, false, 32768, 32768.0, u"32768", u"32768", "32768"},
  };
  for (const auto& c : cases) testing_chtype::ExpectReads(c);
}

TEST(KxChTypeNull, ComputesRawWords) {
  const testing_chtype::WordCase cases[] = {
      {0, Op::kFromDouble, 2.9, 2},     // truncated, no floor and no 0.1
      {0, Op::kFromDouble, 2.95, 2},
      {0, Op::kFromDouble, -2.9, 0xFFFE},
      {0, Op::kFromInt, 65536, 0},
      {0, Op::kFromInt, -1, 0xFFFF},
      {0, Op::kStepUp, 0xFFFF, 0},      // no limits: wraps
      {0, Op::kStepDown, 0, 0xFFFF},
      {0, Op::kStepUp, 7, 8},
  };
  for (const auto& c : cases) testing_chtype::ExpectWord(c);
}

}  // namespace
}  // namespace detail
}  // namespace korvex
