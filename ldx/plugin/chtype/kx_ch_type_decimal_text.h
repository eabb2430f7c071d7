// The fixed-point decimal text the channel types print their readings with:
// a scaled integer and a count of decimals give "-12.3", "0.005", "1234.56".
// Pure functions; thread-safe.
#pragma once

#include <string>

namespace korvex {
namespace detail {

// Replaces `out` with `value` / 10^decimals written with exactly `decimals`
// digits after the point and a leading "-" for a negative value:
// (-5, 1) gives "-0.5", (1234, 2) "12.34", (5, 3) "0.005", (0, 2) "0.00".
// Every int prints correctly, INT_MIN included.
// Throws korvex::detail::SeriousError ("illegal value.") when `decimals` is
// outside 1..9; `out` is then unchanged.
void KxChTypeToDecimalTextW(int value, int decimals, std::u16string& out);
// The same characters as a narrow text.
void KxChTypeToDecimalText(int value, int decimals, std::string& out);

}  // namespace detail
}  // namespace korvex
