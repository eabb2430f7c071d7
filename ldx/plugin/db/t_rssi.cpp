/*
 * Writes one t_rssi history row. device_id, event_date, both signal values and the warning flag
 * are bound in column order, and SQLite sets both timestamps.
 */
#include "ldx/plugin/db/t_rssi.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_rssi(device_id, event_date, rssi_raw, rssi, is_warning_value, created_at, "
    "updated_at)VALUES(?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), strftime('%s', "
    "CURRENT_TIMESTAMP));";

}  // namespace

void InsertRssi::Exec(sqlite3* db, const CancelFlag* cancel, const t_rssi::Row& row) {
  // Binding is positional, so swapping rssi_raw and rssi here would store each value in the
  // other's column.
  InsertRow(db, cancel, kSql, t_rssi::Row::kTable, row.device_id, row.event_date, row.rssi_raw,
            row.rssi, row.is_warning_value);
}

}  // namespace Database
}  // namespace ldx
