// Test helpers: a database's schema and rows rendered as short strings, so
// that one assertion compares a whole state and shows what differs.
#pragma once

#include <sqlite3.h>

#include <string>

#include "ldx/core/database.h"
#include "platform/utf.h"

namespace updldb_test {

// Every row of `sql`, columns joined by '|', rows ended by '\n'; NULL as
// "NULL", text as is. Fails the test on an SQL error.
std::string Query(sqlite3* db, const std::string& sql);

// The schema: per table in name order, its columns (name, declared type,
// NOT NULL, default, key position) and its indexes (name, unique, columns
// with their order); SQLite's internal tables included.
std::string RenderSchema(sqlite3* db);

// The rows of the five master tables without their time columns.
std::string RenderMasterRows(sqlite3* db);

// Opens `path` (UTF-8) and returns the handle.
inline ldx::Database::Handle Open(const std::string& path) {
  return ldx::Database::Handle(platform::Utf8ToUtf16(path).c_str());
}

int UserVersion(const std::string& path);

}  // namespace updldb_test
