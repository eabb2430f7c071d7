/*
 * Writes a scaled integer as fixed-point text through one template shared by the narrow and UTF-16
 * entry points. The digits are built as ASCII in a stack buffer and copied out after the sign, so
 * both forms give the same characters.
 */
#include "ldx/plugin/chtype/kx_ch_type_decimal_text.h"

#include <charconv>
#include <cstdint>

#include "ldx/plugin/chtype/kx_ch_type_internal.h"

namespace korvex {
namespace detail {
namespace {

constexpr uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};

template <class String>
void ToDecimalText(int value, int decimals, String& out) {
  // Checked before `out` is touched, and it keeps the index into kPowersOfTen in range.
  if (decimals < 1 || decimals > 9) chtype::RaiseSeriousError(__LINE__, chtype::kIllegalValueMessage);
  // The magnitude in unsigned arithmetic, so INT_MIN has one too.
  uint32_t magnitude = static_cast<uint32_t>(value);
  // Negation modulo 2^32: INT_MIN gives 2147483648.
  if (value < 0) magnitude = 0u - magnitude;
  const uint32_t scale = kPowersOfTen[decimals];

  // At most 10 integer digits, the point and 9 decimals: 20 characters.
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, magnitude / scale).ptr;
  *end++ = '.';
  char* fraction = end;
  end += decimals;
  uint32_t rest = magnitude % scale;
  // Right to left, so leading zeros of the fraction stay: (5, 3) fills 005.
  for (char* p = end; p != fraction;) {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }

  out.clear();
  if (value < 0) out.push_back('-');
  chtype::AppendAscii(std::string_view(buf, static_cast<size_t>(end - buf)), out);
}

}  // namespace

void KxChTypeToDecimalTextW(int value, int decimals, std::u16string& out) {
  ToDecimalText(value, decimals, out);
}

void KxChTypeToDecimalText(int value, int decimals, std::string& out) {
  ToDecimalText(value, decimals, out);
}

}  // namespace detail
}  // namespace korvex
