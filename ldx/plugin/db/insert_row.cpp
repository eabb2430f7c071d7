#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {
namespace detail {

InsertStatement::InsertStatement(sqlite3* db, const char* sql, TableCode table)
    : db_(db), table_(table), stmt_(db, sql, table.insertPrepare(), 0) {
  check(db_, sqlite3_reset(stmt_.get()), table_.insertReset(), 0);
}

void InsertStatement::run(const CancelFlag* cancel) {
  // A failed step is reported with the code its finalize would have had.
  const int rc = StepWhileBusy(stmt_.get(), cancel, table_.insertCancelledWhileBusy());
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) ThrowError(db_, table_.insertFinalize(), 0, rc);
}

}  // namespace detail
}  // namespace Database
}  // namespace ldx
