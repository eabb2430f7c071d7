#include "HttpLodes/database_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace httplodes {
namespace {

std::string Pragma(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return value;
}

TEST(DatabaseProviderTest, NeverCreatesAMissingDatabase) {
  testing_support::TempDir dir;
  std::string error;
  EXPECT_EQ(DatabaseProvider::Open(dir.file("none.db3"), &error), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.db3")));
  EXPECT_NE(error.find("none.db3"), std::string::npos);
}

TEST(DatabaseProviderTest, EachThreadHasItsOwnConnection) {
  testing_support::TempDir dir;
  sqlite3* setup = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("x.db3").c_str(), &setup), SQLITE_OK);
  sqlite3_exec(setup, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
  sqlite3_close(setup);
  std::string error;
  auto provider = DatabaseProvider::Open(dir.file("x.db3"), &error);
  ASSERT_NE(provider, nullptr) << error;
  sqlite3* mine = provider->GetHandle();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(provider->GetHandle(), mine);
  EXPECT_EQ(Pragma(mine, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Pragma(mine, "PRAGMA synchronous"), "2");  // FULL

  // A transaction open on this thread does not leak into another's.
  ASSERT_EQ(sqlite3_exec(mine, "BEGIN IMMEDIATE; INSERT INTO t VALUES(1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3* other = nullptr;
  std::string other_count;
  std::thread([&] {
    other = provider->GetHandle();
    other_count = Pragma(other, "SELECT count(*) FROM t");
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(other_count, "0");
  EXPECT_EQ(sqlite3_get_autocommit(mine), 0);
  sqlite3_exec(mine, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace httplodes
