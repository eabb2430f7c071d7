/*
 * Runs the t_recdata_index UPDATE on a cached statement after checking the query object's fields.
 * It then resets, binds, steps while the database is busy and maps a failed step to the finalize
 * code. The fields are read only, so Exec is const.
 */
#include "ldx/plugin/db/update_recdata_index.h"

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/statement_cache.h"

namespace ldx {
namespace Database {

void UpdateRecdataIndex::Exec() const {
  if (connection == nullptr) Throw(kUpdateRecdataIndexNoConnection, 0);
  if (id <= 0) Throw(kUpdateRecdataIndexBadId, 0);
  if (last_data_time <= 0) Throw(kUpdateRecdataIndexBadLastDataTime, 0);
  const CachedStatement stmt(connection,
                             "UPDATE t_recdata_index SET last_data_time = ?, updated_at = strftime('%s', "
                             "CURRENT_TIMESTAMP)  WHERE t_recdata_index.id = ?;",
                             kUpdateRecdataIndexPrepare, 0);
  // A cached statement may still hold the state of its last run, so it is reset before new values
  // are bound and it is stepped again.
  check(connection, sqlite3_reset(stmt.get()), kUpdateRecdataIndexReset, 0);
  check(connection, detail::BindValue(stmt.get(), 1, last_data_time), kUpdateRecdataIndexBindTime,
        0);
  check(connection, detail::BindValue(stmt.get(), 2, id), kUpdateRecdataIndexBindId, 0);
  // A failed step is reported with the code its finalize would have had.
  const int rc = detail::StepWhileBusy(stmt.get(), cancel, kUpdateRecdataIndexCancelled);
  // SQLITE_ROW is also accepted as success; any other code throws with the connection's error
  // attached.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) ThrowError(connection, kUpdateRecdataIndexFinalize, 0, rc);
}

}  // namespace Database
}  // namespace ldx
