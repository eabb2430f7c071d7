/*
 * Inserts one battery reading. Exec passes six cells in the column order of kSql.
 */
#include "ldx/plugin/db/t_battery.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

// SQLite fills created_at and updated_at with the current epoch seconds, so neither is bound.
constexpr const char* kSql =
    "INSERT into t_battery(device_id, event_date, battery_raw, battery, ext_ps_status, "
    "is_warning_value, created_at, updated_at)VALUES(?,?,?,?,?,?,strftime('%s', "
    "CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertBattery::Exec(sqlite3* db, const CancelFlag* cancel, const t_battery::Row& row) {
  InsertRow(db, cancel, kSql, t_battery::Row::kTable, row.device_id, row.event_date,
            row.battery_raw, row.battery, row.ext_ps_status, row.is_warning_value);
}

}  // namespace Database
}  // namespace ldx
