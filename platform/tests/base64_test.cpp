/*
 * Tests the base64 helpers of the platform library: ToBase64 writes padded text on one line,
 * ToBase64Lines breaks that text into CRLF-ended lines of 64 characters, and DecodeBase64 returns
 * nullopt on bad input. Every encoding case is decoded back, so each vector checks both
 * directions. The decoding cases show that space, tab, CR and LF are skipped while a vertical tab,
 * NUL or high byte is refused, and that padding may be left out but is refused anywhere other than
 * at the end.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Turns decoded bytes into a string so they compare directly with the cases' byte strings,
// embedded NULs included.
std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, EncodesStandardVectorsWithPadding) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},  // both non-alphanumeric digits
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToBase64(c.bytes), c.text) << "bytes " << c.text;
    const auto decoded = DecodeBase64(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(AsText(*decoded), c.bytes) << c.text;
  }
}

// 1000 bytes make 333 full groups of three plus one byte left over, so 334 groups of four
// characters give 1336.
TEST(Base64, LongInputHasNoLineBreaksAndRoundTrips) {
  std::vector<uint8_t> bytes(1000);
  // The cast wraps i * 7 + 3 modulo 256, so the input runs through low and high byte values alike.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string text = ToBase64(bytes);
  EXPECT_EQ(text.size(), 1336u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(DecodeBase64(text), bytes);
}

// A single digit left after full groups ("Zm9vY") carries only six bits, less than a byte, so it
// fails. Two or three leftover digits decode to one or two bytes, with or without their padding.
TEST(Base64, DecodingSkipsWhitespaceAndRejectsEverythingElse) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: decoding fails
  } cases[] = {
      {"wrapped lines", "Zm9v\r\nYmFy\n", "foobar"},
      {"spaces and tabs", " Zm 9v\tYg = = ", "foob"},
      {"only whitespace", " \r\n\t", ""},
      {"padding left out", "Zm9vYg", "foob"},
      {"three digits left out", "Zm9vYmE", "fooba"},
      {"character outside alphabet", "Zm9v*mFy", std::nullopt},
      {"url-safe digit", "Zm9v-_Fy", std::nullopt},
      {"vertical tab", "Zm9v\vYmFy", std::nullopt},
      {"NUL inside", std::string("Zm9v\0YmFy", 9), std::nullopt},
      {"high byte", "Zm9v\xC3YmFy", std::nullopt},
      {"padding inside", "Zg==Zm8=", std::nullopt},
      {"padding after one digit", "Z===", std::nullopt},
      {"padding only", "====", std::nullopt},
      {"short padding", "Zg=", std::nullopt},
      {"too much padding", "Zm8==", std::nullopt},
      {"lone trailing digit", "Zm9vY", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = DecodeBase64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded.has_value()) << c.name;
      continue;
    }
    // ASSERT returns from the test on failure, so the dereference below never meets an empty
    // optional.
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_EQ(AsText(*decoded), *c.bytes) << c.name;
  }
}

TEST(Base64, LinesOf64CharactersEachEndedByCrLf) {
  // An empty input gives an empty string, not a lone CRLF.
  EXPECT_EQ(ToBase64Lines(std::span<const uint8_t>()), "");
  const std::vector<uint8_t> four = {1, 2, 3, 4};
  // Four bytes fill one short line, which still gets its CRLF.
  EXPECT_EQ(ToBase64Lines(four), "AQIDBA==\r\n");
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const std::string text = ToBase64Lines(bytes);  // 136 characters: 64 + 64 + 8
  ASSERT_EQ(text.size(), 136u + 3 * 2);
  // The first break follows 64 characters. The second follows 64 more plus the first CRLF, at 64 +
  // 2 + 64 = 130.
  EXPECT_EQ(text.substr(64, 2), "\r\n");
  EXPECT_EQ(text.substr(130, 2), "\r\n");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Decoding skips the CRLFs, so the line-broken text round-trips.
  EXPECT_EQ(DecodeBase64(text), bytes);
}

}  // namespace
}  // namespace platform
