// The first column of the first row a statement gives, as tests compare
// database contents: "NULL" for a null, "<error: SQLite's words>" when the
// statement fails or gives no row.
#pragma once

#include <sqlite3.h>

#include <string>

namespace system_test {

inline std::string QueryText(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    value = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
  } else {
    value = "<error: " + std::string(sqlite3_errmsg(db)) + ">";
  }
  sqlite3_finalize(statement);
  return value;
}

}  // namespace system_test
