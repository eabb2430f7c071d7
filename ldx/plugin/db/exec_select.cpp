#include "ldx/plugin/db/exec_select.h"

#include "ldx/core/exception.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

void ExecSelect(const SelectQuery& query, sqlite3* db, const CancelFlag* cancel) {
  const int32_t code = query.code != 0 ? query.code : kExecSelectDefaultCode;
  if (!query.onRow) Throw(code, kSelectNoRowHandler);
  detail::Statement stmt = detail::Prepare(db, query.sql, code, kSelectPrepareFailed);
  check(db, sqlite3_reset(stmt.get()), code, kSelectResetFailed);
  if (query.binder) query.binder(stmt.get());
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (IsCancelled(cancel)) throw CancelException(code, kSelectCancelled);
    query.onRow(stmt.get());
  }
  if (rc != SQLITE_DONE) ThrowError(db, code, kSelectStepFailed, rc);
  detail::Finalize(db, std::move(stmt), code, kSelectFinalizeFailed);
}

}  // namespace Database
}  // namespace ldx
