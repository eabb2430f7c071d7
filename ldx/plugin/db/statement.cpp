/*
 * Implements the statement helpers. check turns any result other than SQLITE_OK into a
 * DatabaseException, and Prepare and Finalize build on it around the owning Statement.
 */
#include "ldx/plugin/db/statement.h"

#include <chrono>
#include <thread>

#include "ldx/core/exception.h"

namespace ldx {

void Throw(int32_t code, int32_t subCode) { throw Exception(code, subCode); }

namespace Database {

void check(sqlite3* db, int rc, int32_t code, int32_t subCode) {
  if (rc != SQLITE_OK) ThrowError(db, code, subCode, rc);
}

int bindRequired(sqlite3_stmt* stmt, int index, const IdColumn& cell, int32_t code,
                 int32_t subCode) {
  if (!cell.isSet) Throw(code, subCode);
  return detail::BindValue(stmt, index, cell.value);
}

namespace detail {

Statement Prepare(sqlite3* db, const char* sql, int32_t code, int32_t subCode) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  // Ownership is taken before check runs, so any handle that prepare left behind is finalized when
  // check throws.
  Statement stmt(raw);
  check(db, rc, code, subCode);
  return stmt;
}

int StepWhileBusy(sqlite3_stmt* stmt, const CancelFlag* cancel, int32_t cancelCode) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_BUSY) {
    if (IsCancelled(cancel)) throw CancelException(cancelCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return rc;
}

void Finalize(sqlite3* db, Statement stmt, int32_t code, int32_t subCode) {
  // Releasing the statement hands it straight to sqlite3_finalize, so its result code reaches
  // check instead of being dropped by StatementFinalizer.
  check(db, sqlite3_finalize(stmt.release()), code, subCode);
}

}  // namespace detail
}  // namespace Database
}  // namespace ldx
