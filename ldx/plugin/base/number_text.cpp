#include "ldx/plugin/base/number_text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>

namespace korvex {
namespace {

template <class Char>
bool IsDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

template <class Char>
bool SkipDigitsT(const Char*& pos) {
  if (pos == nullptr) return false;
  const Char* start = pos;
  while (IsDigit(*pos)) ++pos;
  return pos != start;
}

template <class Char>
bool IsDecimalNumberT(std::basic_string_view<Char> s) {
  size_t i = 0;
  // Advances the shared index i over a run of digits and returns how many it passed; each call
  // continues where the previous one stopped.
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == Char('+') || s[i] == Char('-'))) ++i;
  const size_t int_start = i;
  const size_t int_digits = digits();
  if (int_digits == 0) return false;
  if (i < s.size() && s[i] == Char('.')) {
    ++i;
    if (digits() == 0) return false;
    // The leading-zero rule applies only when a fraction follows: "00" and "012" pass, but "00.5"
    // fails.
    if (int_digits >= 2 && s[int_start] == Char('0')) return false;
  }
  if (i < s.size() && (s[i] == Char('E') || s[i] == Char('e'))) {
    ++i;
    if (i < s.size() && (s[i] == Char('+') || s[i] == Char('-'))) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, such as a blank or the second point in "1.5.5", fails the whole text.
  return i == s.size();
}

// Matches blank, tab, newline, vertical tab, form feed and carriage return without consulting any
// locale.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decimal exponent of the leading significant digit of a decimal literal
// ("123.4e5" gives 7, "0.01" gives -2); used only to tell overflow from
// underflow once std::from_chars reported the value out of range.
long LeadingExponent(std::string_view literal) {
  long int_digits = 0;
  long first_nonzero = -1;  // index among all mantissa digits
  long index = 0;
  bool seen_point = false;
  size_t i = 0;
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    if (!seen_point) ++int_digits;
    // The index counts digits on both sides of the point. For "0.01" the first non-zero is at
    // index 2 with one integer digit, giving 1 - 1 - 2 = -2.
    if (first_nonzero < 0 && c != '0') first_nonzero = index;
    ++index;
  }
  if (first_nonzero < 0) return 0;
  long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    std::string_view e = literal.substr(i + 1);
    const bool negative = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) e.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(e.data(), e.data() + e.size(), exponent);
    (void)ptr;  // the literal was already accepted whole by from_chars
    // An exponent too large for long becomes half of LONG_MAX, so adding the digit offset cannot
    // overflow and the sign still decides the case.
    if (ec == std::errc::result_out_of_range) exponent = LONG_MAX / 2;
    if (negative) exponent = -exponent;
  }
  return int_digits - 1 - first_nonzero + exponent;
}

}  // namespace

bool IsDigitsW(const char16_t* text) {
  if (text == nullptr || *text == u'\0') return false;
  for (; *text != u'\0'; ++text) {
    if (!IsDigit(*text)) return false;
  }
  return true;
}

bool SkipDigits(const char*& pos) { return SkipDigitsT(pos); }
bool SkipDigitsW(const char16_t*& pos) { return SkipDigitsT(pos); }

bool IsDecimalNumber(const std::string& text) { return IsDecimalNumberT(std::string_view(text)); }

bool IsDecimalNumberW(const std::u16string& text) {
  return IsDecimalNumberT(std::u16string_view(text));
}

double ToDouble(const std::u16string& text) {
  // Only ASCII can belong to a number; the read stops at anything else.
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\0') break;
    // A non-ASCII unit becomes 0x7F, which belongs to no number, so the read stops there.
    ascii += c < 0x80 ? static_cast<char>(c) : '\x7F';
  }
  std::string_view s(ascii);
  while (!s.empty() && IsCSpace(s.front())) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
    // A second sign is no number; from_chars would read "-5" after "+".
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return 0.0;
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Text with nothing readable, as in "abc" or "", gives 0.
  if (ec == std::errc::invalid_argument) return 0.0;
  if (ec == std::errc::result_out_of_range) {
    const std::string_view literal(s.data(), static_cast<size_t>(end - s.data()));
    // from_chars leaves value untouched on a range error, so the sign of the leading exponent
    // decides the result: "1e400" gives HUGE_VAL and "1e-400" gives 0.
    value = LeadingExponent(literal) > 0 ? HUGE_VAL : 0.0;
  }
  // The sign was stripped before parsing and is applied here, so "-1e400" gives -HUGE_VAL.
  return negative ? -value : value;
}

}  // namespace korvex
