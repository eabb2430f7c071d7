/*
 * Tests CJsonParser through its parse result and its stored members. A positive result means
 * success and a fault returns its negated code. Nested members are fetched with get under keys
 * joined by '"'. A depth limit refuses deeply nested text before recursion can exhaust the stack.
 */
#include "LdxComApi/json_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comapi {
namespace {

// The keys asked for, rendered "key=value;" (nested keys with '"' shown as
// '.'), after the parse result.
std::string Parse(const std::string& text, const std::vector<std::string>& keys, int* result) {
  CJsonParser parser;
  *result = parser.parse(text.data(), text.size(), "");
  std::string out;
  for (std::string key : keys) {
    std::string value = parser.get(key);
    for (char& c : key) {
      // '"' joins nested keys, so it is shown as '.' to keep the expected strings readable.
      if (c == '"') c = '.';
    }
    out += key + "=" + value + ";";
  }
  return out;
}

// An object member stores an empty value while its children are stored under the joined key. An
// array keeps its raw inner text. A trailing comma is accepted. Spaces inside a number are kept.
// The first of two duplicate keys wins. A NUL ends the text. A missing key reads as empty.
TEST(CJsonParser, StoresFlattenedMembers) {
  const struct {
    std::string text;
    std::vector<std::string> keys;
    std::string stored;
  } cases[] = {
      {R"({"cmd":"devinfo","param":{"dev":"all"}})",
       {"cmd", "param\"dev", "param"},
       R"(cmd="devinfo";param.dev="all";param=;)"},
      {R"({"a":[ "x", "y" ]})", {"a"}, R"(a= "x", "y" ;)"},
      {R"({"a":1,})", {"a"}, "a=1;"},
      {R"({"a":-12})", {"a"}, "a=-12;"},
      {R"({"a": - 1 2 ,"b":2})", {"a", "b"}, "a=- 1 2;b=2;"},
      {R"({"a":"x","a":"y"})", {"a"}, R"(a="x";)"},
      {"  \r\n{\"a\":\"x y\"}", {"a"}, R"(a="x y";)"},
      {R"({"a":{"b":{"c":1}}})", {"a\"b\"c"}, "a.b.c=1;"},
      {std::string("{\"a\":\"x\0y\"}", 11), {"a"}, "a=\"x;"},
      {"{}", {"a"}, "a=;"},
  };
  for (const auto& c : cases) {
    int result = 0;
    EXPECT_EQ(Parse(c.text, c.keys, &result), c.stored) << c.text;
    EXPECT_GT(result, 0) << c.text;
  }
}

// Booleans and decimals are refused with -201106. Unclosed text gives -201120. A ':' or ',' inside
// a string value gives -201109.
TEST(CJsonParser, FaultsGiveTheirCodes) {
  const struct {
    std::string text;
    int result;
  } cases[] = {
      {"x{}", -201100},
      {"", -201120},
      {R"({:1})", -201101},
      {R"({"a{":1})", -201103},
      {R"({"a",1})", -201104},
      {R"({"a":true,"b":1})", -201105},
      {R"({"a":1-2})", -201106},
      {R"({"a":1.5})", -201106},
      {R"({"a":true})", -201106},
      {R"({"a"::1})", -201107},
      {R"({"a":"x:y"})", -201109},
      {R"({"a":"x,y"})", -201109},
      {R"({"a":"b" "c"})", -201111},
      {R"({"a":"b")", -201120},
      {R"({"a":{"b":1)", -201120},
      {R"({"a":{"b":1.5}})", -201106},
      {R"({"a":[[1],2]})",
       -201101},  // a nested array ends at its first "]"  // a nested fault comes up unchanged
  };
  for (const auto& c : cases) {
    CJsonParser parser;
    EXPECT_EQ(parser.parse(c.text.data(), c.text.size(), ""), c.result) << c.text;
  }
}

// Exactly kMaxDepth nested objects still parse. Depth 100000 fails with -201121 instead of
// overflowing the stack.
TEST(CJsonParser, DeepNestingIsRefusedBeforeTheStackIs) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    for (int i = 0; i < depth; ++i) text += "}";
    return text;
  };
  CJsonParser parser;
  const std::string allowed = nested(CJsonParser::kMaxDepth);
  EXPECT_GT(parser.parse(allowed.data(), allowed.size(), ""), 0);
  const std::string hostile = nested(100000);
  EXPECT_EQ(parser.parse(hostile.data(), hostile.size(), ""), -201121);
}

}  // namespace
}  // namespace comapi
