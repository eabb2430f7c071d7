// Test support of the database layer: a fresh version-8 database file in a
// temporary folder per test, small SQL helpers, and the rendering of a thrown
// exception as a short string ("Exception 10010005/0", "Cancel 1290/4",
// "Database 6161/2", "none") so one assertion shows kind, code and sub-code.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "testing/temp_dir.h"

namespace dbtest {

// Runs SQL that must succeed.
inline void RunSql(sqlite3* on, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(on, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
  }
  sqlite3_free(error);
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("Lodestar.db3");
    testing_support::CreateVersion8Database(path_);
    handle_ = Open();
  }

  // A new connection to the test database, with the usual busy time-out.
  ldx::Database::Handle Open() const {
    sqlite3* raw = nullptr;
    if (sqlite3_open(path_.c_str(), &raw) != SQLITE_OK) {
      sqlite3_close(raw);
      ADD_FAILURE() << "cannot open " << path_;
      return {};
    }
    sqlite3_busy_timeout(raw, ldx::Database::kBusyTimeoutMs);
    return ldx::Database::Handle(raw);
  }

  sqlite3* db() const { return handle_.get(); }

  // Runs SQL that must succeed.
  void Sql(const std::string& sql) const { Sql(db(), sql); }
  static void Sql(sqlite3* on, const std::string& sql) { RunSql(on, sql); }

  // The first column of the first row of `sql` as integer / text.
  int64_t Int(const std::string& sql) const {
    int64_t value = -999;
    Each(sql, [&](sqlite3_stmt* s) { value = sqlite3_column_int64(s, 0); });
    return value;
  }
  std::string Text(const std::string& sql) const {
    std::string value = "<no row>";
    Each(sql, [&](sqlite3_stmt* s) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      value = t != nullptr ? t : "<null>";
    });
    return value;
  }

  template <class F>
  void Each(const std::string& sql, F&& f) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db());
      return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) f(stmt);
    sqlite3_finalize(stmt);
  }

  testing_support::TempDir dir_;
  std::string path_;
  ldx::Database::Handle handle_;
};

// What `f` threw, rendered short; "none" when it returned.
template <class F>
std::string Thrown(F&& f) {
  try {
    f();
  } catch (const ldx::CancelException& e) {
    return "Cancel " + std::to_string(e.code) + "/" + std::to_string(e.subCode);
  } catch (const ldx::DatabaseException& e) {
    return "Database " + std::to_string(e.code) + "/" + std::to_string(e.subCode);
  } catch (const ldx::Exception& e) {
    return "Exception " + std::to_string(e.code) + "/" + std::to_string(e.subCode);
  } catch (const std::exception& e) {
    return std::string("std ") + e.what();
  }
  return "none";
}

}  // namespace dbtest
