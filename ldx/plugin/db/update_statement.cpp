/*
 * Builds an UPDATE text piece by piece while collecting one binder per ? mark. run then binds
 * those binders in the order they were added and executes the statement through the statement
 * cache.
 */
#include "ldx/plugin/db/update_statement.h"

#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/statement_cache.h"

namespace ldx {
namespace Database {
namespace detail {

UpdateStatement::UpdateStatement(const char* head) : sql_(head) {}

void UpdateStatement::where(const char* where) {
  sql_ += " updated_at = strftime('%s', CURRENT_TIMESTAMP) ";
  sql_ += where;
}

void UpdateStatement::run(sqlite3* db, const CancelFlag* cancel, int32_t code) const {
  ExecCached(db, cancel, sql_.c_str(), [&](sqlite3_stmt* stmt) {
    int index = 0;
    // Pre-incrementing makes the first binder take parameter 1. Since set() and key() append to
    // sql_ and parameters_ together, index n always meets the n-th ? mark. A failed bind throws
    // with the shared `code` and that parameter's own sub-code.
    for (const Parameter& p : parameters_) check(db, p.bind(stmt, ++index), code, p.bindSubCode);
  });
}

}  // namespace detail
}  // namespace Database
}  // namespace ldx
