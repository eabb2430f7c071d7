/*
 * Pins how ApiArgument parses a request body and how its typed getters report each value: a found
 * value, a missing optional one, or an ApiArgumentException carrying the caller's code, a sub-code
 * and a message.
 */
#include "LdxComApi/api_argument.h"

#include <gtest/gtest.h>

#include <functional>

#include "ldx/plugin/base/errors.h"
#include "platform/utf.h"

namespace comapi {
namespace {

// "ok <value>", "missing", or "<code>/<sub-code> <message>".
template <class T>
std::string Outcome(const std::function<bool(T&)>& get) {
  try {
    T out{};
    // A false return without a throw is how a getter reports an absent key that is not required.
    if (!get(out)) return "missing";
    if constexpr (std::is_same_v<T, std::string>) {
      return "ok " + out;
    } else {
      return "ok " + std::to_string(out);
    }
  } catch (const ldx::ApiArgumentException& e) {
    return std::to_string(e.code) + "/" + std::to_string(e.subCode) + " " +
           platform::Utf16ToUtf8(e.whatW());
  }
}

TEST(ApiArgument, BodiesThatAreNoObject) {
  const struct {
    std::string body;
    std::string outcome;
  } cases[] = {
      {"[1,2]", "201401/3 'API argument' type is invalid."},
      {"{\"a\":\n  [1,", "201400/4 syntax error at line 2 near: "},
      {"{\"a\" 1}", "201400/4 syntax error at line 1 near: 1}"},
      {"not json", "201400/4 syntax error at line 1 near: not json"},
      {"{\"a\":1}}", "201400/4 syntax error at line 1 near: }"},
      {"{\"a\":[1e400]}", "201400/4 syntax error: number out of range"},
      {std::string(40, '[') + std::string(40, ']'), "201400/4 syntax error: nesting too deep"},
  };
  for (const auto& c : cases) {
    std::string outcome = "none";
    try {
      ApiArgument argument(c.body);
    } catch (const ldx::ApiArgumentException& e) {
      outcome = std::to_string(e.code) + "/" + std::to_string(e.subCode) + " " +
                platform::Utf16ToUtf8(e.whatW());
    }
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

TEST(ApiArgument, GettersCheckTypeAndRange) {
  // An empty body is accepted as no arguments: the constructor does not throw.
  const ApiArgument empty("");
  // With required set, a missing key throws the caller's code with sub-code 1; the optional
  // getBool below only returns false.
  EXPECT_EQ(Outcome<uint32_t>([&](uint32_t& o) { return empty.getSerial("serial", o, true, 7); }),
            "7/1 'serial' is not found.");
  EXPECT_EQ(Outcome<bool>([&](bool& o) { return empty.getBool("merge", o, 7); }), "missing");

  const ApiArgument a(R"({"u1":1.0,"u2":1.5,"u3":-1,"u4":4294967296,"u5":4294967295,
      "s1":"00A1B2C3","s2":"123456789","s3":1234,"s4":"12G4","s5":"",
      "b":true,"t":"text","o":{"k":"inner"}})");
  const struct {
    const char* key;
    std::string outcome;
  } uints[] = {{"u1", "ok 1"},
               {"u2", "9/2 'u2' value is invalid."},
               {"u3", "9/2 'u3' value is invalid."},
               {"u4", "9/2 'u4' value is invalid."},
               {"u5", "ok 4294967295"},
               {"t", "9/2 't' value is invalid."},
               {"none", "missing"}};
  // A whole double such as 1.0 passes; 1.5, -1 and 4294967296 (one past the uint32 maximum) are
  // rejected with sub-code 2, as is a string.
  for (const auto& c : uints) {
    EXPECT_EQ(Outcome<uint32_t>([&](uint32_t& o) { return a.getUInt(c.key, o, 9); }), c.outcome)
        << c.key;
  }
  const struct {
    const char* key;
    std::string outcome;
  } serials[] = {{"s1", "ok 10597059"},    // 0xA1B2C3
                 {"s2", "ok 4294967295"},  // nine digits saturate
                 {"s3", "9/2 's3' value is invalid."},
                 {"s4", "9/2 's4' value is invalid."},
                 {"s5", "9/2 's5' value is invalid."}};
  // Serials are hexadecimal strings; a number, a non-hex letter or an empty string is invalid, and
  // a value too large for uint32 saturates rather than failing.
  for (const auto& c : serials) {
    EXPECT_EQ(Outcome<uint32_t>([&](uint32_t& o) { return a.getSerial(c.key, o, false, 9); }),
              c.outcome)
        << c.key;
  }
  EXPECT_EQ(Outcome<bool>([&](bool& o) { return a.getBool("b", o, 9); }), "ok 1");
  EXPECT_EQ(Outcome<bool>([&](bool& o) { return a.getBool("u1", o, 9); }),
            "9/2 'u1' value is invalid.");
  // A dotted key walks into nested objects.
  EXPECT_EQ(Outcome<std::string>([&](std::string& o) { return a.getString("o.k", o, 9); }),
            "ok inner");
  EXPECT_EQ(Outcome<std::string>([&](std::string& o) { return a.getString("b", o, 9); }),
            "9/2 'b' value is invalid.");
}

}  // namespace
}  // namespace comapi
