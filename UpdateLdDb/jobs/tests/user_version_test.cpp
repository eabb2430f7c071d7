// Reading and writing the stored schema version, and their failures.
#include "UpdateLdDb/jobs/user_version.h"

#include <gtest/gtest.h>

#include <fstream>

#include "UpdateLdDb/jobs/error_codes.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace {

// A new file reads 0. Each written value, including -1, has to read back as written, and the loop
// ends by storing 0 again.
TEST(UserVersion, RoundTripsAndStartsAtZero) {
  testing_support::TempDir dir;
  ldx::Database::Handle db(platform::Utf8ToUtf16(dir.file("v.db3")).c_str());
  ASSERT_TRUE(db);
  EXPECT_EQ(0, ldx::Database::GetUserVersion(db.get()));
  for (int version : {3, 8, -1, 0}) {
    ldx::Database::SetUserVersion(db.get(), version);
    EXPECT_EQ(version, ldx::Database::GetUserVersion(db.get()));
  }
}

TEST(UserVersion, FailuresCarryTheirCodesAndSqliteMessage) {
  testing_support::TempDir dir;
  const std::string not_a_database = dir.file("text.db3");
  // The text is long enough to fill a database header. Opening still succeeds; SQLite reports
  // SQLITE_NOTADB (26) only when the version is read.
  std::ofstream(not_a_database) << "this is not an SQLite database, only some text that is long enough";
  ldx::Database::Handle text(platform::Utf8ToUtf16(not_a_database).c_str());
  ASSERT_TRUE(text);
  try {
    ldx::Database::GetUserVersion(text.get());
    ADD_FAILURE() << "read a version from a text file";
  } catch (const ldx::DatabaseException& e) {
    EXPECT_EQ(updldb::kGetUserVersionFailed, e.code);
    EXPECT_EQ(u"SQL-26 : file is not a database", e.message);
  }

  const std::string path = dir.file("readonly.db3");
  { ldx::Database::SetUserVersion(ldx::Database::Handle(platform::Utf8ToUtf16(path).c_str()).get(), 5); }
  sqlite3* raw = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr));
  // The Handle takes the raw read-only connection and closes it when the test ends.
  ldx::Database::Handle readonly(raw);
  try {
    ldx::Database::SetUserVersion(readonly.get(), 8);
    ADD_FAILURE() << "stored a version through a read-only connection";
  } catch (const ldx::DatabaseException& e) {
    EXPECT_EQ(updldb::kSetUserVersionFailed, e.code);
    EXPECT_EQ(u"SQL-8 : attempt to write a readonly database", e.message);
  }
  // The refused write leaves the stored version at 5.
  EXPECT_EQ(5, ldx::Database::GetUserVersion(readonly.get()));
}

}  // namespace
