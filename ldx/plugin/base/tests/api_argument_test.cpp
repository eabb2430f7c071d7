/*
 * Tests ldx::ApiArgument's parsing of a JSON body, its typed getters and its raising functions
 * with table-driven cases. Raised() renders any ApiArgumentException as "code/sub-code: message",
 * so each case states its expected failure as a single string, where "" means the call returned
 * normally.
 */
#include "ldx/plugin/base/api_argument.h"

#include <gtest/gtest.h>

#include <string>

#include "ldx/plugin/base/errors.h"

namespace {

// Arbitrary caller code. It shows up in the texts of getUInt value errors and throwNotFound, while
// parse errors carry the fixed 201400 and 201401 instead.
constexpr int32_t kCallerCode = 700123;

// The exception a call raises, rendered "code/sub-code: message"; "" when
// it raises none.
template <class F>
std::string Raised(F&& call) {
  try {
    call();
  } catch (const ldx::ApiArgumentException& e) {
    // what() is the narrow form of the message, compared directly with the narrow literals of the
    // cases.
    return std::to_string(e.code) + "/" + std::to_string(e.subCode) + ": " + e.what();
  }
  return "";
}

TEST(ApiArgument, Parse) {
  struct Case {
    std::string body;
    std::string raised;
  };
  // An empty body parses to no members, but blanks alone are a syntax error. 1e400 is refused even
  // when nested in an array, while the largest finite double passes.
  const Case cases[] = {
      {"", ""},
      {"{}", ""},
      {" {\"a\":1} ", ""},
      {"   ", "201400/4: syntax error at line 1 near: "},
      {"{\"a\":}", "201400/4: syntax error at line 1 near: }"},
      {"{\n\"a\" 1,\n\"b\":2}", "201400/4: syntax error at line 2 near: 1,"},
      {"{\"a\":1}}", "201400/4: syntax error at line 1 near: }"},
      // A number beyond a double is malformed like any other.
      {"{\"a\":1e400}", "201400/4: syntax error: number out of range"},
      {"{\"a\":{\"b\":[0,-1e400,2]}}", "201400/4: syntax error: number out of range"},
      {"{\"a\":1.7976931348623157e308}", ""},
      {"[1,2]", "201401/3: 'API argument' type is invalid."},
      {"5", "201401/3: 'API argument' type is invalid."},
  };
  for (const Case& c : cases) {
    ldx::ApiArgument args;
    EXPECT_EQ(Raised([&] { args.parse(c.body); }), c.raised) << c.body;
  }
}

TEST(ApiArgument, EmptyBodyHasNoMembers) {
  ldx::ApiArgument args;
  args.parse("");
  // out starts at 9 to show that a missing member leaves it untouched.
  uint32_t out = 9;
  EXPECT_FALSE(args.getUInt("a", out, kCallerCode));
  EXPECT_EQ(args.getHex("a", out), ldx::ApiArgument::kHexAbsent);
  EXPECT_EQ(out, 9u);
}

TEST(ApiArgument, GetUInt) {
  ldx::ApiArgument args;
  args.parse(R"({"five":5, "fived":5.0, "max":4294967295, "zero":0,
                 "half":5.5, "neg":-1, "str":"5", "over":4294967296, "null":null,
                 "a":{"b":7}, "n":3})");
  struct Case {
    const char* path;
    bool found;
    uint32_t value;
    std::string raised;
  };
  // Value errors carry the caller's code and sub-code 2, kApiArgumentInvalidValue.
  const std::string invalid = std::to_string(kCallerCode) + "/2: '";
  // A missing member or a number on the way makes the path absent without raising. A member of the
  // wrong kind (fraction, negative, string, over 32 bits, null or object) raises and leaves out at
  // 1. 5.0 counts as a whole number.
  const Case cases[] = {
      {"five", true, 5, ""},
      {"fived", true, 5, ""},
      {"max", true, 4294967295u, ""},
      {"zero", true, 0, ""},
      {"a.b", true, 7, ""},
      {"missing", false, 1, ""},
      {"n.b", false, 1, ""},  // a number on the way: absent
      {"a.c", false, 1, ""},
      {"half", false, 1, invalid + "half' value is invalid."},
      {"neg", false, 1, invalid + "neg' value is invalid."},
      {"str", false, 1, invalid + "str' value is invalid."},
      {"over", false, 1, invalid + "over' value is invalid."},
      {"null", false, 1, invalid + "null' value is invalid."},
      {"a", false, 1, invalid + "a' value is invalid."},
  };
  for (const Case& c : cases) {
    uint32_t out = 1;
    bool found = false;
    EXPECT_EQ(Raised([&] { found = args.getUInt(c.path, out, kCallerCode); }), c.raised) << c.path;
    EXPECT_EQ(found, c.found) << c.path;
    EXPECT_EQ(out, c.value) << c.path;
  }
}

TEST(ApiArgument, GetHex) {
  ldx::ApiArgument args;
  args.parse(R"({"s":"0A1b2C3d", "f":"ffffffff", "big":"123456789", "empty":"",
                 "blank":"0A 1", "num":10, "x":"0x10", "d":{"serial":"00000001"}})");
  struct Case {
    const char* path;
    int result;
    uint32_t value;
  };
  // A hex string gives 0 with its value. "big" has nine digits and gives 0xFFFFFFFF. An empty
  // string, an inner blank, a number or a 0x prefix gives -2 and leaves out at 7.
  const Case cases[] = {
      {"s", 0, 0x0A1B2C3Du}, {"f", 0, 0xFFFFFFFFu}, {"big", 0, 0xFFFFFFFFu},
      {"d.serial", 0, 1},    {"empty", -2, 7},      {"blank", -2, 7},
      {"num", -2, 7},        {"x", -2, 7},          {"none", -1, 7},
  };
  for (const Case& c : cases) {
    uint32_t out = 7;
    EXPECT_EQ(args.getHex(c.path, out), c.result) << c.path;
    EXPECT_EQ(out, c.value) << c.path;
  }
}

TEST(ApiArgument, RaisingFunctions) {
  EXPECT_EQ(Raised([] { ldx::ApiArgument::throwNotFound(kCallerCode, "serial"); }),
            std::to_string(kCallerCode) + "/1: 'serial' is not found.");
  EXPECT_EQ(Raised([] { ldx::ApiArgument::throwInvalidValue(5, "温度"); }),
            "5/2: '温度' value is invalid.");
  EXPECT_EQ(Raised([] { ldx::ApiArgument::throwInvalidType("x"); }),
            "201401/3: 'x' type is invalid.");
  // Caught through the ldx::Exception base, whatW() is the bare message without code or sub-code.
  try {
    ldx::ApiArgument::throwNotFound(1, "k");
  } catch (const ldx::Exception& e) {  // caught with the rest of the family
    EXPECT_EQ(e.whatW(), u"'k' is not found.");
  }
}

}  // namespace
