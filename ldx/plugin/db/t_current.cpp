/*
 * Inserts one current-value block of a device. id is bound like any other cell, because the writer
 * numbers each device's blocks itself, and SQLite stamps the two timestamps.
 */
#include "ldx/plugin/db/t_current.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_current(device_id, id, device_property_id, first_data_time, last_data_time, "
    "data_id, block_id, division_reason_id, battery_id, rssi_id, location_id, ex_contact_id, "
    "created_at, updated_at)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), "
    "strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertCurrent::Exec(sqlite3* db, const CancelFlag* cancel, const t_current::Row& row) {
  // The twelve cells after kTable follow the column list of kSql, with device_id first and id
  // second.
  InsertRow(db, cancel, kSql, t_current::Row::kTable, row.device_id, row.id, row.device_property_id,
            row.first_data_time, row.last_data_time, row.data_id, row.block_id,
            row.division_reason_id, row.battery_id, row.rssi_id, row.location_id,
            row.ex_contact_id);
}

}  // namespace Database
}  // namespace ldx
