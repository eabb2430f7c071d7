// A test database: a version-8 Lodestar.db3 made by the updater's own
// creation run in a temporary folder, with one connection open on it, and a
// dump of query results for comparisons. Header-only: a test that uses it
// links lodestar_schema_fixture and lodestar_testing.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "testing/temp_dir.h"

namespace testing_support {

// The rows of `sql` on `db`: columns joined by ',', rows by " | ", NULL as
// "NULL".
inline std::string DumpRows(sqlite3* db, const std::string& sql) {
  std::string out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return out;
  }
  bool first = true;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!first) out += " | ";
    first = false;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i != 0) out += ',';
      const auto* text = sqlite3_column_text(stmt, i);
      out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

// The rows of `sql` on `db` as lines: columns joined by ' ', each row ended
// by '\n', NULL as "NULL". For comparing whole tables.
inline std::string DumpLines(sqlite3* db, const std::string& sql) {
  std::string out;
  auto onRow = [](void* text, int n, char** values, char**) {
    auto& o = *static_cast<std::string*>(text);
    for (int i = 0; i < n; ++i) {
      if (i > 0) o += ' ';
      o += values[i] != nullptr ? values[i] : "NULL";
    }
    o += '\n';
    return 0;
  };
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), onRow, &out, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
  }
  sqlite3_free(error);
  return out;
}

class Version8Database {
 public:
  Version8Database() {
    const std::string path = dir_.file("Lodestar.db3");
    CreateVersion8Database(path);
    handle_ = ldx::Database::Handle(std::u16string(path.begin(), path.end()).c_str());
    EXPECT_TRUE(handle_);
  }

  sqlite3* db() const { return handle_.get(); }

  // DumpRows of this database.
  std::string Dump(const std::string& sql) const { return DumpRows(db(), sql); }

 private:
  TempDir dir_;
  ldx::Database::Handle handle_;
};

}  // namespace testing_support
