/*
 * Implements the two t_kestrelb_emonr statements: an insert of one row whose created_at and
 * updated_at come from the database clock, and a select of every row with a device's highest id.
 * Both borrow the connection and pass the cancel flag through to the statement helpers.
 */
#include "LdxKestrel/state/t_kestrelb_emonr.h"

#include "LdxKestrel/state/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/insert_row.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"

namespace ldx::Database {

void InsertKestrelBEmonr::Exec(sqlite3* db, const CancelFlag* cancel,
                               const t_kestrelb_emonr::Row& row) {
  // Seven placeholders take the row's columns in list order; the row's own created_at and
  // updated_at are never bound.
  InsertRow(db, cancel,
            "INSERT into t_kestrelb_emonr(device_id, id, group_id, reg_cnt, group_reg_cnt, "
            "emonr_date, data, created_at, updated_at)VALUES(?,?,?,?,?,?,?,strftime('%s', "
            "CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));",
            kKestrelBEmonrTable, row.device_id, row.id, row.group_id, row.reg_cnt,
            row.group_reg_cnt, row.emonr_date, row.data);
}

}  // namespace ldx::Database

namespace Stuff {

std::vector<ldx::Database::t_kestrelb_emonr::Row> GetLatestEMONR::run(const Arg& arg) {
  namespace Db = ldx::Database;
  if (arg.connection == nullptr) throw ldx::Exception(korvex::state::kLatestNoConnection, 0);
  std::vector<Db::t_kestrelb_emonr::Row> rows;
  // The subquery picks the device's largest id, so only the latest post's groups return; the
  // device id is bound once per placeholder.
  Db::SelectRows(arg.connection, arg.cancel,
                 "SELECT * FROM t_kestrelb_emonr WHERE device_id = ? AND id = (SELECT MAX(id) "
                 "FROM t_kestrelb_emonr WHERE device_id = ?) ORDER BY id, group_id;",
                 rows, [&](sqlite3_stmt* stmt) {
                   Db::check(arg.connection, Db::detail::BindValue(stmt, 1, arg.deviceId),
                             korvex::state::kLatestBindFirst, 0);
                   Db::check(arg.connection, Db::detail::BindValue(stmt, 2, arg.deviceId),
                             korvex::state::kLatestBindSecond, 0);
                 });
  return rows;
}

}  // namespace Stuff
