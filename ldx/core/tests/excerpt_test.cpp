#include "ldx/core/excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(Excerpt, KeepsShortTextsAndCutsLongOnesAtACharacterWithAMark) {
  const std::string forty(kExcerptBytes, 'a');
  const std::string e_acute = "\xC3\xA9";       // two bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
  struct Case {
    std::string name, text, excerpt;
  } cases[] = {
      {"empty", "", ""},
      {"short", "not json", "not json"},
      {"control bytes left out", "a\tb\r\001c", "abc"},
      {"exactly the bound", forty, forty},
      {"one past it", forty + "b", forty + kExcerptCut},
      {"60 MiB", std::string(60 << 20, 'x'), std::string(kExcerptBytes, 'x') + kExcerptCut},
      // Control bytes after the bound are no text: only text left out is marked.
      {"text after control bytes past the bound", forty + "\r\tz", forty + kExcerptCut},
      {"only control bytes past the bound", forty + "\r\n\t", forty},
      {"character right after the bound", forty + e_acute, forty + kExcerptCut},
      // Stray continuation bytes form no character: cut at the bound.
      {"continuation bytes", forty + std::string(100, '\x80'), forty + kExcerptCut},
      {"stray continuation after a whole character at the bound",
       std::string(kExcerptBytes - 4, 'a') + clef + "\x80\x80",
       std::string(kExcerptBytes - 4, 'a') + clef + kExcerptCut},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Excerpt(c.text), c.excerpt) << c.name;
  }
}

TEST(Excerpt, ACharacterTheBoundWouldSplitIsLeftOutWhole) {
  const std::string characters[] = {"\xC3\xA9", "\xE3\x81\x82", "\xF0\x9D\x84\x9E"};
  for (const std::string& character : characters) {
    // From ending right at the bound to starting at its last byte.
    for (size_t before = kExcerptBytes - character.size(); before < kExcerptBytes; ++before) {
      const std::string lead(before, 'a');
      const bool fits = before + character.size() <= kExcerptBytes;
      const std::string excerpt = Excerpt(lead + character + "zz");
      EXPECT_EQ(excerpt, (fits ? lead + character : lead) + kExcerptCut)
          << character.size() << "-byte character after " << before << " bytes";
    }
  }
}

}  // namespace
}  // namespace korvex
