/*
 * Writes one t_warning row: InsertWarning::Exec passes the fixed INSERT text, the table code and
 * fourteen cells of the row, in parameter order, to the shared InsertRow helper.
 */
#include "ldx/plugin/db/t_warning.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

// The fourteen placeholders take the cells in the order Exec passes them; created_at and
// updated_at come from the database clock as Unix seconds, so the row's own time cells are never
// bound.
constexpr const char* kSql =
    "INSERT into t_warning(device_id, device_property_id, type, status, event_date, "
    "request_date, ch, ch_property_id, logger_warning_id, value_raw, battery_id, rssi_id, "
    "location_id, ex_contact_id, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), "
    "strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertWarning::Exec(sqlite3* db, const CancelFlag* cancel, const t_warning::Row& row) {
  // The argument order must follow the column list of kSql, because a swapped pair binds to the
  // wrong column without any error.
  InsertRow(db, cancel, kSql, t_warning::Row::kTable, row.device_id, row.device_property_id,
            row.type, row.status, row.event_date, row.request_date, row.ch, row.ch_property_id,
            row.logger_warning_id, row.value_raw, row.battery_id, row.rssi_id, row.location_id,
            row.ex_contact_id);
}

}  // namespace Database
}  // namespace ldx
