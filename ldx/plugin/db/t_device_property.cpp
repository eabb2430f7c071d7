/*
 * Writes one t_device_property row through InsertRow. Nine cells, from parent_id to timezone, go
 * to the statement's placeholders in column order, and SQLite sets both timestamps when the row is
 * inserted.
 */
#include "ldx/plugin/db/t_device_property.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

// created_at and updated_at are computed inside SQLite by strftime('%s', CURRENT_TIMESTAMP), so
// neither has a placeholder and the nine ? marks match the nine bound cells.
constexpr const char* kSql =
    "INSERT into t_device_property(parent_id, name, group_name, model, sensor_type, time_diff, "
    "std_bias, dst_bias, timezone, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), strftime('%s', "
    "CURRENT_TIMESTAMP));";

}  // namespace

void InsertDeviceProperty::Exec(sqlite3* db, const CancelFlag* cancel,
                                const t_device_property::Row& row) {
  InsertRow(db, cancel, kSql, t_device_property::Row::kTable, row.parent_id, row.name,
            row.group_name, row.model, row.sensor_type, row.time_diff, row.std_bias, row.dst_bias,
            row.timezone);
}

}  // namespace Database
}  // namespace ldx
