/*
 * Checks the texts of ldx exceptions. The narrow and UTF-16 texts show the code and, when it is
 * not zero, the sub-code in brackets. DatabaseException appends its message after a blank.
 */
#include "ldx/core/exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace ldx {
namespace {

TEST(Exception, TextsNameCodeAndSubCode) {
  struct Case {
    int code, sub;
    const char* text;
  } cases[] = {{6547, 3, "error code=6547(3)"}, {1200, 0, "error code=1200"},
               {5, -1, "error code=5(-1)"},     {0, 0, "error code=0"}};
  // Only a sub-code of 0 is left out; -1 is still shown.
  for (const auto& c : cases) {
    const Exception e(c.code, c.sub);
    EXPECT_EQ(e.what(), c.text);
    EXPECT_EQ(e.whatW(), std::u16string(c.text, c.text + strlen(c.text)));
  }
  EXPECT_EQ(CancelException(1282).what(), "error code=1282");
}

TEST(DatabaseException, MessageFollowsBaseTextThroughVirtualDispatch) {
  EXPECT_EQ(DatabaseException(1200, u"").whatW(), u"error code=1200 ");
  try {
    // The exception is thrown as the derived type and read through the base, so the message
    // appears only if whatW and what dispatch virtually. what gives the message as UTF-8.
    throw DatabaseException(1280, 7, u"SQL-1 : no such table: t_\u00e9");
  } catch (const Exception& e) {
    EXPECT_EQ(e.whatW(), u"error code=1280(7) SQL-1 : no such table: t_\u00e9");
    EXPECT_EQ(e.what(), "error code=1280(7) SQL-1 : no such table: t_\xC3\xA9");
  }
}

TEST(DatabaseException, CopyOwnsItsMessage) {
  auto original = std::make_unique<DatabaseException>(1201, u"SQL-1 : gone");
  const DatabaseException copy(*original);
  // The copy is read after the original is destroyed.
  original.reset();
  EXPECT_EQ(copy.whatW(), u"error code=1201 SQL-1 : gone");
}

TEST(Exception, StandardHandlerLetsItPass) {
  bool caught_as_ldx = false;
  try {
    try {
      throw CancelException(1282);
    } catch (const std::exception&) {
      FAIL() << "caught as std::exception";
    }
  } catch (const Exception& e) {
    caught_as_ldx = e.code == 1282;
  }
  EXPECT_TRUE(caught_as_ldx);
}

}  // namespace
}  // namespace ldx
