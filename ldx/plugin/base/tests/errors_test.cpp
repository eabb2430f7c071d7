/*
 * Tests the texts, codes and catch behaviour of the plug-in error types. The ldx family must be
 * catchable as ldx::Exception with code and sub-code intact. The std::runtime_error family must
 * render fixed texts, with SeriousError cut on a UTF-8 boundary.
 */
#include "ldx/plugin/base/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TimeoutException, TextShowsSubCodeOnlyWhenSet) {
  ldx::TimeoutException plain(5001);
  EXPECT_EQ(plain.whatW(), u"Timeout(5001)");
  EXPECT_EQ(plain.what(), "Timeout(5001)");  // the base's narrow form of whatW
  EXPECT_EQ(plain.subCode, 0);

  // Setting the sub-code on a copy shows that whatW() reads the current subCode rather than a text
  // fixed at construction.
  ldx::TimeoutException with_sub = plain;
  with_sub.subCode = 7;
  EXPECT_EQ(with_sub.whatW(), u"Timeout(5001-7)");
}

TEST(TimeoutException, IsCaughtAsLdxException) {
  try {
    throw ldx::TimeoutException(42);
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.whatW(), u"Timeout(42)");
    return;
  }
  FAIL();
}

TEST(ApiErrorException, TextsAreTheMessage) {
  const ldx::ApiErrorException e(500702, u"ファーム too old");
  EXPECT_EQ(e.code, 500702);
  EXPECT_EQ(e.subCode, 0);
  EXPECT_EQ(e.whatW(), u"ファーム too old");
  EXPECT_EQ(e.what(), "ファーム too old");
  // Calling what() through a base reference checks that the override is the one used.
  const ldx::Exception& base = e;
  EXPECT_EQ(base.what(), "ファーム too old");
}

TEST(ApiArgumentException, KeepsCodeSubCodeAndMessage) {
  const ldx::ApiArgumentException e(201401, ldx::kApiArgumentInvalidType, u"'x' type is invalid.");
  const ldx::ApiArgumentException copy = e;
  EXPECT_EQ(copy.code, 201401);
  EXPECT_EQ(copy.subCode, 3);
  EXPECT_EQ(copy.what(), "'x' type is invalid.");
}

TEST(ThrowIfFalse, RaisesOnlyOnFalse) {
  EXPECT_NO_THROW(ldx::ThrowIfFalse(true, 1, 2));
  try {
    ldx::ThrowIfFalse(false, 1234, 5);
    FAIL();
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 1234);
    EXPECT_EQ(e.subCode, 5);
  }
}

TEST(SeriousError, Text) {
  struct Case {
    const char* source;
    int line;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"ApiArgument", 79, "illegal value.", "serious error:ApiArgument(79) illegal value."},
      {"PluginDataParser", 46, "", "serious error:PluginDataParser(46)"},
      {"x", -1, "", "serious error:x(-1)"},
  };
  for (const Case& c : cases) {
    const korvex::detail::SeriousError e(c.source, c.line, c.message);
    EXPECT_STREQ(e.what(), c.expected.c_str()) << c.source;
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.line, c.line);
  }
}

TEST(SeriousError, LongTextIsCutTo1023BytesOnACharacterBoundary) {
  const korvex::detail::SeriousError ascii("s", 1, std::string(5000, 'm'));
  // Every ASCII byte is a character boundary, so 5000 bytes are cut to exactly 1023.
  EXPECT_EQ(std::string(ascii.what()).size(), 1023u);

  // "serious error:s(1) " is 19 bytes; 3-byte characters then end at 1021,
  // so a cut at 1023 would split the next one.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "あ";
  const korvex::detail::SeriousError e("s", 1, wide);
  const std::string text = e.what();
  // 19 + 334 * 3 = 1021 bytes. The next character would occupy bytes 1021 to 1023, one past the
  // limit, so it is dropped whole.
  EXPECT_EQ(text.size(), 19u + 334u * 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "あ");
}

TEST(SeriousError, AssertMacroNamesThisFile) {
  try {
    // The condition is false, so the macro must throw before FAIL() is reached, and the recorded
    // source is the bare file name.
    KORVEX_SERIOUS_ASSERT_MSG(1 + 1 == 3, "illegal value.");
    FAIL();
  } catch (const korvex::detail::SeriousError& e) {
    EXPECT_EQ(e.source, "errors_test.cpp");
    EXPECT_GT(e.line, 0);
    EXPECT_EQ(e.message, "illegal value.");
  }
  EXPECT_NO_THROW(KORVEX_SERIOUS_ASSERT(1 + 1 == 2));
}

TEST(FileLibException, TextAndRaisers) {
  try {
    korvex::file::ThrowTruncated();
  } catch (const korvex::file::FileLibException& e) {
    // 104 is kFileLibTruncated.
    EXPECT_STREQ(e.what(), "FileLibException (104)");
    EXPECT_EQ(e.code, 104);
  }
  EXPECT_NO_THROW(korvex::file::ThrowIfFalse(true, 101));
  EXPECT_THROW(korvex::file::ThrowIfFalse(false, 101), korvex::file::FileLibException);
}

TEST(XmlHelperException, FixedTextWithCodes) {
  const korvex::XmlHelperException e(4601, 0);
  EXPECT_STREQ(e.what(), "XmlHelperException");
  EXPECT_EQ(e.code, 4601);
}

}  // namespace
