/*
 * Tests the korvex scrambler: key derivation from two key strings, round trips over many lengths
 * and keys, one pinned output, the order in which Descramble reports its errors, and the
 * destination size limits. In every case here a successful Scramble returns the input length plus
 * 36. ScrambleAll and DescrambleInto allocate 64 bytes of slack and then trim to the returned
 * count, treating a negative error code as empty.
 */
#include "ldx/core/scrambler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace korvex {
namespace {

// These equal the default scrambleKey1 and scrambleKey2 checked in the NotificationSettings tests.
constexpr const char* kKey1 = "zkpwmtrafqe";
constexpr const char* kKey2 = "vmkqrp8";

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // Since 37 is odd, the bytes run through all 256 values in every 256 positions: 11, 48, 85 and
  // so on.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

std::vector<uint8_t> ScrambleAll(const std::vector<uint8_t>& plain, const char* k1 = kKey1,
                                 const char* k2 = kKey2) {
  std::vector<uint8_t> out(plain.size() + 64);
  const int n = Scramble(plain, out, k1, k2);
  // The 36 bytes of overhead hold for every key and length used below.
  EXPECT_EQ(n, static_cast<int>(plain.size() + 36));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

int DescrambleInto(const std::vector<uint8_t>& data, std::vector<uint8_t>& plain,
                   const char* k1 = kKey1, const char* k2 = kKey2) {
  plain.assign(data.size() + 64, 0);
  const int n = Descramble(data, plain, k1, k2);
  plain.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return n;
}

// The cases fit sum = signed bytes of key1 minus those of key2, with bits = (sum & 3) + 1. For
// example, 97 has low bits 01 and gives 2, and 0xFFFF has low bits 11 and gives 4.
TEST(DeriveScrambleKey, SumIsOfSignedBytesAndBitsComeFromItsLowBits) {
  struct Case {
    const char* key1;
    const char* key2;
    uint16_t sum;
    int bits;
  } cases[] = {
      {"a", "", 0x61, 2},      // 97: r = 1 + 1
      {"\xff", "", 0xFFFF, 4}, // -1 as a signed byte
      {"\x80\x80", "", static_cast<uint16_t>(-256), 1},
      {"ab", "ab", 0, 1},      // equal keys cancel out
  };
  for (const auto& c : cases) {
    // The keys are copied into zeroed 64-byte buffers, and the zero padding adds nothing to the
    // sum.
    uint8_t b1[64] = {}, b2[64] = {};
    std::memcpy(b1, c.key1, std::strlen(c.key1));
    std::memcpy(b2, c.key2, std::strlen(c.key2));
    const ScrambleKey key = DeriveScrambleKey(b1, b2);
    EXPECT_EQ(key.sum, c.sum) << c.key1;
    EXPECT_EQ(key.bits, c.bits) << c.key1;
  }
}

TEST(Scramble, RoundTripsEveryLengthAroundTheColumnCount) {
  // The keys include multi-byte UTF-8, an empty pair, and a 16-character key, which reads back,
  // unlike the 17-character key tested below.
  const char* keys[][2] = {{kKey1, kKey2}, {"\xc3\xa9t\xc3\xa9", "k"}, {"", ""},
                           {"0123456789abcdef", "x"}};
  for (const auto& k : keys) {
    // The lengths are empty and at and beside 28, 32 and 64, plus two longer ones.
    for (size_t n : {0, 1, 27, 28, 31, 32, 63, 64, 65, 100, 1000}) {
      const std::vector<uint8_t> plain = Pattern(n);
      const std::vector<uint8_t> scrambled = ScrambleAll(plain, k[0], k[1]);
      ASSERT_EQ(scrambled.size(), n + 36);
      // For 16 or more bytes the output must not start with the plain bytes, so the result is more
      // than a copy with a trailer appended.
      if (n >= 16) {
        EXPECT_NE(std::vector<uint8_t>(scrambled.begin(), scrambled.begin() + 16),
                  std::vector<uint8_t>(plain.begin(), plain.begin() + 16));
      }
      std::vector<uint8_t> back;
      EXPECT_EQ(DescrambleInto(scrambled, back, k[0], k[1]), static_cast<int>(n)) << n;
      EXPECT_EQ(back, plain) << "length " << n << " key " << k[0];
    }
  }
}

// Pins the byte format: a change here makes every stored settings file
// unreadable.
TEST(Scramble, OutputIsStable) {
  // The 13-byte input gives 13 + 36 = 49 bytes, which is 98 hex digits.
  const std::string text = "{\"version\":2}";
  const std::vector<uint8_t> out = ScrambleAll({text.begin(), text.end()});
  std::string hex;
  for (uint8_t b : out) {
    char buf[3];
    std::snprintf(buf, sizeof(buf), "%02x", b);
    hex += buf;
  }
  EXPECT_EQ(hex,
            "9a689c295c5bca5a2de8ee8a8f38ca9c197b5cac989e8c58b6606006107bcb1ad8fc9dbe00c71001f66060061076934004");
}

TEST(Descramble, ErrorsComeInTheirOrder) {
  const std::vector<uint8_t> plain = Pattern(50);
  const std::vector<uint8_t> good = ScrambleAll(plain);
  std::vector<uint8_t> back;

  // Too short to hold a trailer, the empty buffer included.
  EXPECT_EQ(DescrambleInto({}, back), kScrambleWrongKeys);
  // Anything shorter than 36 bytes cannot hold the trailer, and it reports wrong keys rather than
  // a bad checksum.
  EXPECT_EQ(DescrambleInto(std::vector<uint8_t>(35, 0), back), kScrambleWrongKeys);
  // Swapped keys give the same key material but another trailer.
  EXPECT_EQ(DescrambleInto(good, back, kKey2, kKey1), kScrambleWrongKeys);
  EXPECT_EQ(DescrambleInto(good, back, kKey1, "other"), kScrambleWrongKeys);

  // Any one flipped bit is noticed: in the trailer as wrong keys, elsewhere
  // as a bad checksum.
  int checksum_failures = 0;
  // The lowest and highest bit of all 86 bytes are flipped, 172 cases in all. More than 50
  // checksum failures show that the payload is covered as well as the trailer.
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t bit : {0x01, 0x80}) {
      std::vector<uint8_t> damaged = good;
      damaged[i] ^= bit;
      const int rc = DescrambleInto(damaged, back);
      ASSERT_TRUE(rc == kScrambleWrongKeys || rc == kScrambleBadChecksum) << i << " gave " << rc;
      if (rc == kScrambleBadChecksum) ++checksum_failures;
    }
  }
  EXPECT_GT(checksum_failures, 50);

  // Capacity is checked last: a wrong key pair wins over a small buffer.
  std::vector<uint8_t> small(49);
  EXPECT_EQ(Descramble(good, small, kKey1, kKey2), kScrambleTooSmall);
  EXPECT_EQ(Descramble(good, small, kKey2, kKey1), kScrambleWrongKeys);
  std::vector<uint8_t> exact(50);
  // An exact-size destination is enough, with no terminator or slack needed.
  EXPECT_EQ(Descramble(good, exact, kKey1, kKey2), 50);
  EXPECT_EQ(exact, plain);
}

TEST(Scramble, DestinationOneByteShortFails) {
  const std::vector<uint8_t> plain = Pattern(10);
  // Ten bytes need 46 bytes of output, so 45 fails.
  std::vector<uint8_t> out(45);
  EXPECT_EQ(Scramble(plain, out, kKey1, kKey2), kScrambleTooSmall);
  out.resize(46);
  EXPECT_EQ(Scramble(plain, out, kKey1, kKey2), 46);
}

TEST(Scramble, KeyOfSeventeenCharactersCannotBeReadBack) {
  const char* k17 = "0123456789abcdefg";
  const std::vector<uint8_t> plain = Pattern(20);
  // Scrambling with a 17-character key succeeds, yet reading it back with the same key fails.
  const std::vector<uint8_t> scrambled = ScrambleAll(plain, k17, kKey2);
  std::vector<uint8_t> back;
  EXPECT_EQ(DescrambleInto(scrambled, back, k17, kKey2), kScrambleWrongKeys);
}

}  // namespace
}  // namespace korvex
