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
      // A character that starts inside the bound is kept whole.
      {"two-byte character across the bound", std::string(kExcerptBytes - 1, 'a') + e_acute + "z",
       std::string(kExcerptBytes - 1, 'a') + e_acute + kExcerptCut},
      {"four-byte character across the bound", std::string(kExcerptBytes - 1, 'a') + clef + "z",
       std::string(kExcerptBytes - 1, 'a') + clef + kExcerptCut},
      {"character right after the bound", forty + e_acute, forty + kExcerptCut},
      // Stray continuation bytes never hold the cut off for long.
      {"continuation bytes", forty + std::string(100, '\x80'),
       forty + std::string(3, '\x80') + kExcerptCut},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Excerpt(c.text), c.excerpt) << c.name;
  }
}

}  // namespace
}  // namespace korvex
