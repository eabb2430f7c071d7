#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {
namespace detail {

InsertStatement::InsertStatement(sqlite3* db, const char* sql, TableCode table)
    : db_(db), table_(table), stmt_(Prepare(db, sql, table.insertPrepare(), 0)) {
  check(db_, sqlite3_reset(stmt_.get()), table_.insertReset(), 0);
}

void InsertStatement::run(const CancelFlag* cancel) {
  (void)StepWhileBusy(stmt_.get(), cancel, table_.insertCancelledWhileBusy());
  Finalize(db_, std::move(stmt_), table_.insertFinalize(), 0);
}

}  // namespace detail
}  // namespace Database
}  // namespace ldx
