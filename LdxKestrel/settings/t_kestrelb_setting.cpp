/*
 * Inserts one t_kestrelb_setting row. The seven cells are bound to parameters 1 to 7 in column
 * order and the statement runs under the stop flag. SQLite itself fills created_at and updated_at.
 */
#include "LdxKestrel/settings/t_kestrelb_setting.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

// strftime('%s', CURRENT_TIMESTAMP) gives the insertion time as seconds since the Unix epoch for
// both dates.
constexpr const char* kInsertSql =
    "INSERT into t_kestrelb_setting(device_id, type, counter, receive_date, setting_date, "
    "setting_bin, firm_version, created_at, updated_at)VALUES(?,?,?,?,?,?,?,"
    "strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertKestrelBSetting::Exec(sqlite3* db, const CancelFlag* cancel,
                                 const t_kestrelb_setting::Row& row) {
  // The table code chooses the error codes this statement throws.
  detail::InsertStatement insert(db, kInsertSql, t_kestrelb_setting::Row::kTable);
  insert.bind(1, row.device_id);
  insert.bind(2, row.type);
  insert.bind(3, row.counter);
  insert.bind(4, row.receive_date);
  insert.bind(5, row.setting_date);
  insert.bind(6, row.setting_bin);
  insert.bind(7, row.firm_version);
  insert.run(cancel);
}

}  // namespace Database
}  // namespace ldx
