/*
 * Checks the free functions that print a scaled integer with a fixed number of decimals, in narrow
 * and UTF-16 form alike, and that both refuse a decimal count outside 1 to 9.
 */
#include "ldx/plugin/chtype/kx_ch_type_decimal_text.h"

#include <gtest/gtest.h>

#include <climits>

#include "ldx/plugin/base/errors.h"
#include "platform/utf.h"

namespace korvex {
namespace detail {
namespace {

// Both forms start from "stale", so a pass shows the output is replaced, not appended to; 5 with 3
// decimals pads to "0.005", and the sign goes ahead of the padded magnitude.
TEST(KxChTypeToDecimalText, FixedDecimalsWithSign) {
  struct Case {
    int value, decimals;
    const char* want;
  } cases[] = {
      {-5, 1, "-0.5"},       {1234, 2, "12.34"},   {5, 3, "0.005"},
      {0, 2, "0.00"},        {7, 6, "0.000007"},   {-2730, 1, "-273.0"},
      {100, 1, "10.0"},      {-1, 9, "-0.000000001"},
      {INT_MAX, 9, "2.147483647"},
      // The magnitude of the most negative int has no int of its own.
      {INT_MIN, 1, "-214748364.8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " with " + std::to_string(c.decimals));
    std::string narrow = "stale";
    KxChTypeToDecimalText(c.value, c.decimals, narrow);
    EXPECT_EQ(narrow, c.want);
    std::u16string wide = u"stale";
    KxChTypeToDecimalTextW(c.value, c.decimals, wide);
    EXPECT_EQ(platform::Utf16ToUtf8(wide), c.want);
  }
}

TEST(KxChTypeToDecimalText, DecimalsOutsideOneToNineAreRefused) {
  for (const int decimals : {0, 10, -1}) {
    SCOPED_TRACE(decimals);
    std::string narrow = "kept";
    try {
      KxChTypeToDecimalText(5, decimals, narrow);
      ADD_FAILURE() << "no SeriousError";
    } catch (const SeriousError& e) {
      EXPECT_EQ(e.message, "illegal value.");
      EXPECT_EQ(e.source, "common\\include\\KxChType");
      // The expected what() text is built from the thrown line number, so the test pins message
      // and source but not where the throw sits; both forms must leave the output string as it
      // was.
      EXPECT_EQ(std::string(e.what()),
                "serious error:common\\include\\KxChType(" + std::to_string(e.line) +
                    ") illegal value.");
    }
    EXPECT_EQ(narrow, "kept");
    std::u16string wide = u"kept";
    EXPECT_THROW(KxChTypeToDecimalTextW(5, decimals, wide), SeriousError);
    EXPECT_EQ(wide, u"kept");
  }
}

}  // namespace
}  // namespace detail
}  // namespace korvex
