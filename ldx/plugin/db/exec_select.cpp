/*
 * Runs one SelectQuery on a connection. ExecSelect settles the code and requires a row handler,
 * then either borrows a cached statement or prepares a fresh one. Run resets it, binds, steps and
 * hands each row to onRow.
 */
#include "ldx/plugin/db/exec_select.h"

#include "ldx/core/exception.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/statement_cache.h"

namespace ldx {
namespace Database {

namespace {

void Run(const SelectQuery& query, sqlite3* db, const CancelFlag* cancel, sqlite3_stmt* stmt,
         int32_t code) {
  // A reused statement may still hold the previous run's state, so it is reset before binding.
  check(db, sqlite3_reset(stmt), code, kSelectResetFailed);
  if (query.binder) query.binder(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (IsCancelled(cancel)) throw CancelException(code, kSelectCancelled);
    query.onRow(stmt);
  }
  if (rc != SQLITE_DONE) ThrowError(db, code, kSelectStepFailed, rc);
}

}  // namespace

void ExecSelect(const SelectQuery& query, sqlite3* db, const CancelFlag* cancel) {
  // For example, a query with code 0 whose prepare fails throws 1290 with sub-code 2.
  const int32_t code = query.code != 0 ? query.code : kExecSelectDefaultCode;
  if (!query.onRow) Throw(code, kSelectNoRowHandler);
  if (query.reuse) {
    const CachedStatement stmt(db, query.sql, code, kSelectPrepareFailed);
    Run(query, db, cancel, stmt.get(), code);
    return;
  }
  detail::Statement stmt = detail::Prepare(db, query.sql, code, kSelectPrepareFailed);
  Run(query, db, cancel, stmt.get(), code);
  detail::Finalize(db, std::move(stmt), code, kSelectFinalizeFailed);
}

}  // namespace Database
}  // namespace ldx
