/*
 * Tests lookups over a parsed picojson object. JsonPathFind splits a key at each dot and follows
 * the segments through nested objects. The typed getters take the same dotted keys. They return 0
 * with the value stored, -1 when the path finds nothing, and -2 when the value has another type or
 * does not fit. On failure the output is left untouched.
 */
#include "ldx/core/json_helpers.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

picojson::object Parse(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  // A test text that fails to parse is reported here, so a broken literal does not show up as
  // lookup failures.
  EXPECT_EQ(err, "") << text;
  return v.get<picojson::object>();
}

TEST(JsonPathFind, FollowsDottedKeys) {
  const picojson::object doc = Parse(
      R"({"a":1,"r":{"battery":true,"":{"x":7}},"n":{"":5},"":3,"arr":[1]})");
  struct Case {
    const char* key;
    const char* want;  // serialized value, or null for none
  } cases[] = {
      {"a", "1"},
      {"r.battery", "true"},
      {"r..x", "7"},        // empty member name between two dots
      {"n.", "5"},          // trailing dot: the empty-named member of "n"
      {"", "3"},            // empty key: one empty segment
      {"a.b", nullptr},     // "a" holds a number
      {"arr.0", nullptr},   // arrays are not followed
      {"missing", nullptr},
      {"r.missing", nullptr},
      {"R.battery", nullptr},  // exact byte comparison
  };
  // Every segment, empty ones included, must name a member exactly. A segment that reaches a
  // number or an array ends the search with null.
  for (const auto& c : cases) {
    const picojson::value* found = JsonPathFind(doc, c.key);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << c.key;
    } else {
      ASSERT_NE(found, nullptr) << c.key;
      EXPECT_EQ(found->serialize(), c.want) << c.key;
    }
  }
}

TEST(JsonGetInt, AcceptsWholeNumbersInRange) {
  const picojson::object doc = Parse(
      R"({"two":2.0,"min":-2147483648,"max":2147483647,"over":2147483648,"under":-2147483649,)"
      R"("frac":2.5,"big":1e300,"huge":3e9,"str":"5","bool":true,"neg":-0.0})");
  struct Case {
    const char* key;
    int rc;
    int32_t value;
  } cases[] = {
      {"two", 0, 2},          {"min", 0, INT32_MIN},  {"max", 0, INT32_MAX}, {"neg", 0, 0},
      {"over", -2, 99},       {"under", -2, 99},      {"frac", -2, 99},      {"big", -2, 99},
      {"huge", -2, 99},       {"str", -2, 99},        {"bool", -2, 99},      {"missing", -1, 99},
  };
  // Whole numbers in the int32 range are accepted even when written as 2.0 or -0.0. Fractions,
  // values past either end, strings and booleans give -2.
  for (const auto& c : cases) {
    // The output is preset to 99 so that each failing case shows it was left as it was.
    int32_t out = 99;
    EXPECT_EQ(JsonGetInt(doc, c.key, out), c.rc) << c.key;
    EXPECT_EQ(out, c.value) << c.key;
  }
}

TEST(JsonGetters, NoConversionBetweenTypes) {
  const picojson::object doc =
      Parse(R"({"s":"text","b":false,"one":1,"o":{"k":1},"a":[1,2],"arr":[],"recpient":[true]})");
  std::string s = "keep";
  EXPECT_EQ(JsonGetString(doc, "s", s), 0);
  EXPECT_EQ(s, "text");
  s = "keep";
  EXPECT_EQ(JsonGetString(doc, "one", s), -2);
  EXPECT_EQ(JsonGetString(doc, "nope", s), -1);
  EXPECT_EQ(s, "keep");

  bool b = true;
  EXPECT_EQ(JsonGetBool(doc, "b", b), 0);
  EXPECT_FALSE(b);
  b = true;
  EXPECT_EQ(JsonGetBool(doc, "one", b), -2);
  // The path runs into an array, which counts as not found (-1) rather than as a wrong type.
  EXPECT_EQ(JsonGetBool(doc, "recpient.battery", b), -1);  // path meets an array
  EXPECT_EQ(JsonGetBool(doc, "nothere.battery", b), -1);
  EXPECT_TRUE(b);

  const picojson::object* o = nullptr;
  EXPECT_EQ(JsonGetObject(doc, "a", o), -2);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(JsonGetObject(doc, "o", o), 0);
  ASSERT_NE(o, nullptr);
  // The pointer refers into doc, so it is valid only while doc lives.
  EXPECT_EQ(o, &doc.at("o").get<picojson::object>());  // a reference into the document

  const picojson::array* a = nullptr;
  EXPECT_EQ(JsonGetArray(doc, "o", a), -2);
  EXPECT_EQ(JsonGetArray(doc, "arr", a), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->empty());
}

TEST(IsDigits, Cases) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"6547", true}, {"0", true},    {"", false},       {"-1", false},
      {"12a", false}, {" 1", false},  {"\xd9\xa3", false}, {nullptr, false},
  };
  // Only a non-empty run of ASCII digits counts. A sign, a blank, a letter, non-ASCII bytes or
  // null do not.
  for (const auto& c : cases) EXPECT_EQ(IsDigits(c.text), c.want) << (c.text ? c.text : "(null)");
}

}  // namespace
}  // namespace korvex
