// The small pieces every statement of the database layer is made of: the
// argument record of a query, the result check, the required-id bind, and an
// owner of a prepared statement that finalizes it on every path.
//
// Thread-safety: none needed; a statement lives within one call on the
// calling thread. The cancel flag is read, never written.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"

namespace ldx {

// Throws Exception(code, subCode).
[[noreturn]] void Throw(int32_t code, int32_t subCode);

namespace Database {

// The argument record of a query: the borrowed connection (never opened,
// closed or kept beyond the call), the caller's cancel flag (may be null: the
// call cannot be cancelled) and the code of every exception the query itself
// raises, from the caller's block of codes.
struct Arg {
  sqlite3* connection = nullptr;
  const CancelFlag* cancel = nullptr;
  int32_t code = 0;
};

// Returns when rc is SQLITE_OK; otherwise throws DatabaseException(code,
// subCode, "SQL-<rc> : <message of the connection>").
void check(sqlite3* db, int rc, int32_t code, int32_t subCode);

// Binds a set id cell zero-extended at `index` and returns the bind result;
// an unset cell throws Exception(code, subCode).
int bindRequired(sqlite3_stmt* stmt, int index, const IdColumn& cell, int32_t code,
                 int32_t subCode);

// True when `cancel` is given and set.
inline bool IsCancelled(const CancelFlag* cancel) { return cancel != nullptr && cancel->load(); }

namespace detail {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { (void)sqlite3_finalize(stmt); }
};

// Owns a prepared statement. On failure paths the finalize result is dropped:
// the exception reports the step that failed. The normal path releases the
// statement and finalizes it itself to read the step's error.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// sqlite3_prepare_v2 of `sql` (length -1, no tail); a failure throws
// DatabaseException(code, subCode).
Statement Prepare(sqlite3* db, const char* sql, int32_t code, int32_t subCode);

// Steps once, retrying in 1 ms sleeps while the database is busy; a set
// cancel flag while busy throws CancelException(cancelCode, 0). Returns the
// last step result.
int StepWhileBusy(sqlite3_stmt* stmt, const CancelFlag* cancel, int32_t cancelCode);

// Finalizes the statement it takes over; a non-zero result (also the error of
// a failed step) throws DatabaseException(code, subCode).
void Finalize(sqlite3* db, Statement stmt, int32_t code, int32_t subCode);

// Binds a cell the statement requires: unset throws Exception(code,
// unsetSubCode); a failed bind throws DatabaseException(code, bindSubCode).
template <class T>
void BindCell(sqlite3* db, sqlite3_stmt* stmt, int index, const Column<T>& cell, int32_t code,
              int32_t unsetSubCode, int32_t bindSubCode) {
  if (!cell.isSet) Throw(code, unsetSubCode);
  check(db, BindValue(stmt, index, cell.value), code, bindSubCode);
}

}  // namespace detail
}  // namespace Database
}  // namespace ldx
