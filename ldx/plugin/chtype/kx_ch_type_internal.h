// Helpers the channel value types share inside this folder: raising the
// types' assertion, the double-to-integer conversion of the raw-word
// encoders, and integer texts in either width. Pure; thread-safe.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvex {
namespace detail {
namespace chtype {

// The source name every assertion of the channel types carries.
inline constexpr char kSourceName[] = "common\\include\\KxChType";
// Message of the 32-bit type refusing a 16-bit operation ("use prohibited").
inline constexpr char kRefusedMessage[] = "使用禁止";
inline constexpr char kIllegalValueMessage[] = "illegal value.";

// Throws korvex::detail::SeriousError(kSourceName, line, message).
[[noreturn]] void RaiseSeriousError(int line, const char* message);

// `value` converted toward zero to a 32-bit integer. A value that has no
// such integer (NaN, infinite, out of range) gives INT32_MIN, the result the
// hardware conversion gives on the platforms these encoders were written
// for, so an absurd reading still yields a defined raw word.
int32_t DoubleToInt(double value);

// The little-endian bytes of a 16-bit marker word.
inline std::vector<uint8_t> LittleEndianBytes(uint16_t word) {
  return {static_cast<uint8_t>(word & 0xFFu), static_cast<uint8_t>(word >> 8)};
}

// Appends the ASCII text `ascii` to a narrow or wide string.
template <class String>
void AppendAscii(std::string_view ascii, String& out) {
  if constexpr (std::is_same_v<typename String::value_type, char>) {
    out.append(ascii);
  } else {
    for (const char c : ascii) out.push_back(static_cast<typename String::value_type>(c));
  }
}

// Replaces `out` with "%d" of `value`.
template <class String>
void AssignInt(int64_t value, String& out) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.clear();
  AppendAscii(std::string_view(buf, static_cast<size_t>(result.ptr - buf)), out);
}

// "%d" of `value`, narrow.
inline std::string IntText(int64_t value) {
  std::string text;
  AssignInt(value, text);
  return text;
}

// How the texts of the mantissa-and-exponent types reshape the decimal
// digits of a scaled integer, chosen by their count: `lead` goes in front,
// a "." goes after the first `point_after` digits (0: none), the result is
// cut to `keep` characters (0: not cut), and `unit_or_prefix` is what goes
// after the blank when a unit is asked for (a prefix letter or a whole unit,
// as the type decides).
struct DigitShape {
  const char* lead = "";
  int point_after = 0;
  int keep = 0;
  const char16_t* unit_or_prefix = u"";
};

// The shape of `digits` (at least one ASCII digit).
std::string ApplyShape(std::string_view digits, const DigitShape& shape);

// Display rounding to about four significant digits: for the first k from
// `top` down to `bottom` with value > 10^k, the value truncated to a
// multiple of 10^(k-3) (plus 0.1 of that step against representation
// error); otherwise the value unchanged. Negative values are never rounded.
// REQUIRES: 1 <= bottom <= top <= 9.
double RoundForDisplay(double value, int top, int bottom);

}  // namespace chtype
}  // namespace detail
}  // namespace korvex
