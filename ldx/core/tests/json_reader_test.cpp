#include "ldx/core/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "ldx/core/excerpt.h"

namespace korvex {
namespace {

// `levels` nested containers, each opened by `open` and closed by `close`,
// around a 1.
std::string Nest(size_t levels, const std::string& open, const std::string& close) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  text += "1";
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// Objects inside arrays inside objects ..., `levels` in all.
std::string Mixed(size_t levels) {
  std::string open, close;
  for (size_t i = 0; i < levels; ++i) {
    open += i % 2 == 0 ? "{\"a\":" : "[";
    close += i % 2 == 0 ? "}" : "]";
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(JsonParse, ObjectsAndArraysCountTogetherAgainstOneBound) {
  struct Case {
    std::string name, text;
    bool accepted;
  } cases[] = {
      {"objects at the bound", Nest(kJsonMaxDepth, "{\"a\":", "}"), true},
      {"objects past it", Nest(kJsonMaxDepth + 1, "{\"a\":", "}"), false},
      {"arrays at the bound", Nest(kJsonMaxDepth, "[", "]"), true},
      {"arrays past it", Nest(kJsonMaxDepth + 1, "[", "]"), false},
      {"mixed at the bound", Mixed(kJsonMaxDepth), true},
      {"mixed past it", Mixed(kJsonMaxDepth + 1), false},
      // Far past the stack's reach had the reader no bound.
      {"100000 objects", Nest(100000, "{\"a\":", "}"), false},
      {"100000 arrays", Nest(100000, "[", "]"), false},
      {"100000 mixed", Mixed(100000), false},
      // Siblings do not add up: only the open containers count.
      {"wide",
       "[" + Nest(kJsonMaxDepth - 1, "[", "]") + "," +
           Nest(kJsonMaxDepth - 1, "{\"a\":", "}") + "]",
       true},
  };
  for (const Case& c : cases) {
    picojson::value value;
    const std::string error = JsonParse(value, c.text);
    EXPECT_EQ(error, c.accepted ? "" : kJsonTooDeep) << c.name;
    if (c.accepted) {
      EXPECT_EQ(value.serialize(), c.text) << c.name;
    }
  }
}

TEST(JsonParse, NumbersBeyondADoubleAndPicojsonsOwnErrors) {
  struct Case {
    const char* text;
    std::string error;
    const char* value;  // serialised, on success
  } cases[] = {
      {R"({"a":1e400})", kJsonNumberOutOfRange, nullptr},
      {"[-1e400]", kJsonNumberOutOfRange, nullptr},
      {R"({"a":1e-400})", "", R"({"a":0})"},
      {R"({"a":})", "syntax error at line 1 near: }", nullptr},
      {"{\n\"a\":1,\n x}", "syntax error at line 3 near: x}", nullptr},
      // One value from the start; what follows is ignored, as picojson does.
      {R"({"a":"\u00e9"} trailing)", "", R"({"a":"é"})"},
      {"", "syntax error at line 1 near: ", nullptr},
  };
  for (const Case& c : cases) {
    picojson::value value;
    EXPECT_EQ(JsonParse(value, c.text), c.error) << c.text;
    if (c.value != nullptr) {
      EXPECT_EQ(value.serialize(), c.value) << c.text;
    }
  }
}

// The text quotes the line from the start of the word that failed, not from
// wherever inside it the parser noticed; JsonParseWhole also refuses what
// follows the value, blanks apart.
TEST(JsonParse, ErrorsQuoteTheWordThatFailedAndWholeRefusesATail) {
  struct Case {
    const char* text;
    const char* one_value;  // JsonParse's error, "" when read
    const char* whole;      // JsonParseWhole's
  } cases[] = {
      {"not json", "syntax error at line 1 near: not json",
       "syntax error at line 1 near: not json"},
      {"{\"a\":\n nul}", "syntax error at line 2 near: nul}", "syntax error at line 2 near: nul}"},
      {"[falsy]", "syntax error at line 1 near: falsy]", "syntax error at line 1 near: falsy]"},
      {"[1.2.3]", "syntax error at line 1 near: 1.2.3]", "syntax error at line 1 near: 1.2.3]"},
      {"{\"a\":1}}", "", "syntax error at line 1 near: }"},
      {"{\"a\":1}\n\n x\ty", "", "syntax error at line 3 near: xy"},
      {"[1]2", "", "syntax error at line 1 near: 2"},
      {"truex", "", "syntax error at line 1 near: truex"},
      {"{\"a\":1} \r\n\t ", "", ""},
  };
  for (const Case& c : cases) {
    picojson::value value;
    EXPECT_EQ(JsonParse(value, c.text), c.one_value) << c.text;
    EXPECT_EQ(JsonParseWhole(value, c.text), c.whole) << c.text;
  }
}

// A body on one long line fails early, late, or in a short line beside long
// ones: the text quotes an excerpt of the failing line, never the line whole.
TEST(JsonParse, ErrorsQuoteAnExcerptOfTheLine) {
  const std::string long_line(1 << 20, 'l');
  const std::string cut = std::string(kExcerptBytes, 'l') + kExcerptCut;
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"early in a 1 MiB line", "{\"a\":x" + long_line + "}",
       "syntax error at line 1 near: x" + cut.substr(1)},
      {"the failing word is quoted from its start", "{\"a\":nu" + long_line + "}",
       "syntax error at line 1 near: nu" + cut.substr(2)},
      {"late in a long line", "[\"" + long_line + "\", nope]",
       "syntax error at line 1 near: nope]"},
      {"in a short line between long ones", "[\"" + long_line + "\",\n x,\n\"" + long_line + "\"]",
       "syntax error at line 2 near: x,"},
  };
  for (const Case& c : cases) {
    picojson::value value;
    EXPECT_EQ(JsonParseWhole(value, c.text), c.error) << c.name;
  }
}

}  // namespace
}  // namespace korvex
