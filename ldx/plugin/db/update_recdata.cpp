/*
 * Checks each UpdateRecdata argument, then runs the t_recdata UPDATE through ExecCached, which
 * hands the prepared statement to the callback that binds the six values. Nothing is prepared
 * until every check has passed.
 */
#include "ldx/plugin/db/update_recdata.h"

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/statement_cache.h"

namespace ldx {
namespace Database {

// The checks run in a fixed order and the first failing one throws. For example, a null connection
// together with count 0 throws the connection code, not the count one. last_data_id may be 0;
// every other number must be above 0.
void UpdateRecdata::Exec(const Argument& a) {
  if (a.connection == nullptr) Throw(kUpdateRecdataNoConnection, 0);
  if (a.last_data_time <= 0) Throw(kUpdateRecdataBadLastDataTime, 0);
  if (a.count <= 0) Throw(kUpdateRecdataBadCount, 0);
  if (a.record == nullptr) Throw(kUpdateRecdataNoRecord, 0);
  if (a.record->empty()) Throw(kUpdateRecdataEmptyRecord, 0);
  if (a.last_data_id < 0) Throw(kUpdateRecdataBadLastDataId, 0);
  if (a.index_id <= 0) Throw(kUpdateRecdataBadIndexId, 0);
  if (a.ch <= 0) Throw(kUpdateRecdataBadCh, 0);
  Database::ExecCached(
      a.connection, a.cancel,
      "UPDATE t_recdata SET last_data_time = ?, count = ?, record = ?, last_data_id = ?, "
      "updated_at = strftime('%s', CURRENT_TIMESTAMP)  WHERE t_recdata.index_id = ? AND ch = ?;",
      [&](sqlite3_stmt* stmt) {
        // Indices follow the order of the ? marks: 1 to 4 are the SET values and 5 and 6 are the
        // WHERE keys. Each failure throws with UpdateRecdataBind(n) of its own index.
        sqlite3* db = a.connection;
        check(db, detail::BindValue(stmt, 1, a.last_data_time), UpdateRecdataBind(1), 0);
        check(db, detail::BindValue(stmt, 2, a.count), UpdateRecdataBind(2), 0);
        check(db, detail::BindValue(stmt, 3, *a.record), UpdateRecdataBind(3), 0);
        check(db, detail::BindValue(stmt, 4, a.last_data_id), UpdateRecdataBind(4), 0);
        check(db, detail::BindValue(stmt, 5, a.index_id), UpdateRecdataBind(5), 0);
        check(db, detail::BindValue(stmt, 6, a.ch), UpdateRecdataBind(6), 0);
      });
}

}  // namespace Database
}  // namespace ldx
