// The schema version a database file records (PRAGMA user_version), read
// without changing the file: tests check that a file they gave a program was
// left as it was, or brought where it should be.
#pragma once

#include <sqlite3.h>

#include <string>

namespace testing_support {

// -1 when the file cannot be opened or read as a database.
inline int UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  int version = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    if (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return version;
}

}  // namespace testing_support
