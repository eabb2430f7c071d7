/*
 * Tests TcmdPrms' typed readers over raw byte values. getInt, getUint, getHex, getString and
 * getBytes each return a shared_ptr, which Show prints as its number or "none"; getStatusValues
 * reads the STATUS value as two numbers or throws through the ErrorFactory it is given.
 */
#include "LdxKestrel/com/tcmd_prms.h"

#include <gtest/gtest.h>

#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com {
namespace {

using testing::B;
using testing::ComLibCode;
using namespace std::string_literals;

template <class T>
std::string Show(const std::shared_ptr<T>& value) {
  return value ? std::to_string(*value) : "none";
}

TEST(TcmdPrms, NumericReaders) {
  // getInt and getUint take decimal text with one optional sign and refuse text outside their
  // 32-bit range, while getHex gives a number for any present key: it reads leading hex digits,
  // gives 0 when there are none and stops at 4294967295 on overflow.
  struct Case {
    std::string text;
    const char* as_int;
    const char* as_uint;
    const char* as_hex;
  } cases[] = {
      {"+12", "12", "12", "0"},
      {"-7", "-7", "none", "0"},
      {"", "none", "none", "0"},
      {"1a", "none", "none", "26"},
      {"++1", "none", "none", "0"},
      {"-", "none", "none", "0"},
      {"2147483647", "2147483647", "2147483647", "4294967295"},
      {"2147483648", "none", "2147483648", "4294967295"},
      {"-2147483648", "-2147483648", "none", "0"},
      {"4294967295", "none", "4294967295", "4294967295"},
      {"4294967296", "none", "none", "4294967295"},
      {"-1", "-1", "none", "0"},
      {"-0", "0", "0", "0"},
      // Beyond 64 bits: no wrap-around into a small number.
      {"18446744073709551617", "none", "none", "4294967295"},
      {"1A", "none", "none", "26"},
      {"zz", "none", "none", "0"},
      {"00A1", "none", "none", "161"},
      {"FFFFFFFF0", "none", "none", "4294967295"},
      {"100000001", "100000001", "100000001", "4294967295"},
      {"12\0" "99"s, "12", "12", "18"},  // a value is read up to its first zero byte
      {" 1", "none", "none", "0"},
  };
  for (const auto& c : cases) {
    TcmdPrms prms;
    prms["K"] = B(c.text);
    EXPECT_EQ(Show(prms.getInt("K")), c.as_int) << c.text;
    EXPECT_EQ(Show(prms.getUint("K")), c.as_uint) << c.text;
    EXPECT_EQ(Show(prms.getHex("K")), c.as_hex) << c.text;
  }
  // With no key, all five readers give an empty pointer.
  TcmdPrms empty;
  EXPECT_FALSE(empty.getInt("K") || empty.getUint("K") || empty.getHex("K") ||
               empty.getString("K") || empty.getBytes("K"));
}

TEST(TcmdPrms, ZeroByteEndsTextButNotBytes) {
  TcmdPrms prms;
  prms["K"] = B({'a', 'b', 0, 'c'});
  EXPECT_EQ(*prms.getString("K"), "ab");
  EXPECT_EQ(*prms.getBytes("K"), B({'a', 'b', 0, 'c'}));
}

// A STATUS must be nine characters: the first four digits give the first number, the last three
// the second, and the two between are not checked. Kinds are 1 when STATUS is missing, 2 for a
// wrong length counted up to the first zero byte, 3 for a non-digit in the first four and 4 for
// one in the last three.
TEST(TcmdPrms, StatusValues) {
  struct Case {
    std::string status;
    std::string expected;  // "first,second" or "kind k"
  } cases[] = {
      {"0002-0000", "2,0"},   // character 5 is a digit the reader does not look at
      {"0002xx001", "2,1"},
      {"9999--999", "9999,999"},
      {"0002-000", "kind 2"},
      {"0002-00000", "kind 2"},
      {"00a2-0000", "kind 3"},
      {"0002-00x0", "kind 4"},
      {"0003\0" "0090"s, "kind 2"},  // cut at the zero byte
  };
  // The factory's code 4 shows up as the first number of each failure.
  const ErrorFactory factory = [](int kind) { return ComLibException(4, kind); };
  for (const auto& c : cases) {
    TcmdPrms prms;
    prms["STATUS"] = B(c.status);
    std::string got;
    try {
      auto pair = prms.getStatusValues(factory);
      got = std::to_string(pair.first) + "," + std::to_string(pair.second);
    } catch (const ComLibException& e) {
      got = "kind " + std::to_string(e.m_subcode);
    }
    EXPECT_EQ(got, c.expected) << c.status;
  }
  EXPECT_EQ(ComLibCode([&] { TcmdPrms().getStatusValues(factory); }), "4,1");
}

}  // namespace
}  // namespace korvex::com
