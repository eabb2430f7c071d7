#include "UpdateLdDb/jobs/user_version.h"

#include <memory>
#include <string>

#include "UpdateLdDb/jobs/error_codes.h"
#include "ldx/core/database.h"
#include "ldx/core/format.h"

namespace ldx {
namespace Database {

int GetUserVersion(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
  if (rc != SQLITE_OK) ThrowError(db, updldb::kGetUserVersionFailed, 0, rc);
  // The statement is finalized on every exit, including when ThrowError on the step failure
  // throws.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  int version = 0;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) version = sqlite3_column_int(stmt.get(), 0);
  if (rc != SQLITE_DONE) ThrowError(db, updldb::kGetUserVersionFailed, 0, rc);
  return version;
}

void SetUserVersion(sqlite3* db, int version) {
  // The version is written into the SQL with %d, so negative values such as -1 are stored too.
  const std::string sql = korvex::Format("PRAGMA user_version = %d", version);
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowError(db, updldb::kSetUserVersionFailed, 0, rc);
}

}  // namespace Database
}  // namespace ldx
