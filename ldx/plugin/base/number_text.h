// Checks and conversions of numbers written as text.
//
// A digit is always one of the ASCII characters 0-9, whatever the process
// locale says (full-width digits are no digits). Nothing here depends on the
// process locale. Pure functions; thread-safe.
#pragma once

#include <string>

namespace korvex {

// True when `text` is not null, not empty and made only of digits.
bool IsDigitsW(const char16_t* text);

// Moves `pos` over the digits that start at it; true when it moved. A null
// position stays null and gives false.
// REQUIRES: a non-null `pos` points into a NUL-terminated text.
bool SkipDigits(const char*& pos);
bool SkipDigitsW(const char16_t*& pos);

// True when the whole text is a decimal number:
//   [+|-] digits [. digits] [(E|e) [+|-] digits]
// where, when the fraction is present, an integer part of two or more digits
// must not begin with 0 ("012" passes, "012.5" fails, "0.5" passes).
bool IsDecimalNumber(const std::string& text);
bool IsDecimalNumberW(const std::u16string& text);

// The number at the start of `text` after leading white space, "." as the
// decimal point, read as far as it is a valid number; 0 when nothing can be
// read. A value beyond the range of double gives +-HUGE_VAL, one too small
// gives 0. Callers check the text with IsDecimalNumberW first.
double ToDouble(const std::u16string& text);

}  // namespace korvex
