/*
 * Checks how readLine handles CR, LF, NUL and a missing final line feed, how splitHeader trims,
 * lower-cases and splits at the colon, and which ranges the constructor accepts.
 */
#include "ldx/plugin/http/plugin_data_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ldx/plugin/base/errors.h"

namespace {

// Gathers every line readLine yields until it returns false.
std::vector<std::string> Lines(const std::string& bytes) {
  ldx::PluginDataParser parser(bytes.data(), bytes.data() + bytes.size());
  std::vector<std::string> lines;
  std::string line;
  while (parser.readLine(&line)) lines.push_back(line);
  return lines;
}

TEST(PluginDataParser, ReadLine) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V expected;
  };
  // The NUL case uses an explicit length, showing that the range, not a terminator, bounds the
  // bytes and the lines.
  const Case cases[] = {
      {"", V{}},
      {"a\r\nb\nc", V{"a", "b", "c"}},
      {"a\rb\r\n", V{"a\rb"}},  // a lone CR stays in the line
      {"a\r", V{"a\r"}},        // so does a CR as the last byte
      {"\r\n\r\n", V{"", ""}},
      {"\n", V{""}},
      {std::string("x\0y\n", 4), V{std::string("x\0y", 3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.bytes), c.expected) << c.bytes;
}

TEST(PluginDataParser, ReadLineWithoutOutputSkips) {
  const std::string bytes = "one\r\ntwo\r\n";
  ldx::PluginDataParser parser(bytes.data(), bytes.data() + bytes.size());
  EXPECT_TRUE(parser.readLine(nullptr));
  std::string line;
  EXPECT_TRUE(parser.readLine(&line));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(parser.readLine(&line));
}

TEST(PluginDataParser, SplitHeader) {
  struct Case {
    std::string line;
    bool ok;
    std::string name;
    std::string value;
  };
  // The cases cover blanks and TABs around both halves, an empty name or value, and a value
  // holding another colon, which stays in the value.
  const Case cases[] = {
      {"Host: example", true, "host", "example"},
      {"X-A : b", true, "x-a", "b"},
      {"\tName\t:\t v a l \t", true, "name", "v a l"},
      {"K:", true, "k", ""},
      {"K: a:b", true, "k", "a:b"},
      {": v", true, "", "v"},
      {"no colon", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    std::string value;
    EXPECT_EQ(ldx::PluginDataParser::splitHeader(c.line, &name, &value), c.ok) << c.line;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
  // With both outputs null the result still tells whether the line has a colon.
  EXPECT_TRUE(ldx::PluginDataParser::splitHeader("a:b", nullptr, nullptr));
}

TEST(PluginDataParser, ConstructionChecksTheRange) {
  const char bytes[4] = {};
  EXPECT_THROW(ldx::PluginDataParser(nullptr, bytes), korvex::detail::SeriousError);
  EXPECT_THROW(ldx::PluginDataParser(bytes, nullptr), korvex::detail::SeriousError);
  // An end before the begin throws; equal pointers, an empty range, are accepted.
  EXPECT_THROW(ldx::PluginDataParser(bytes + 1, bytes), korvex::detail::SeriousError);
  EXPECT_NO_THROW(ldx::PluginDataParser(bytes, bytes));
}

}  // namespace
