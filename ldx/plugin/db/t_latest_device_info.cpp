/*
 * Writes one t_latest_device_info row. Thirteen cells, device_id through last_access_date, go to
 * the statement's placeholders in declaration order, and SQLite stamps created_at and updated_at
 * at insert time.
 */
#include "ldx/plugin/db/t_latest_device_info.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_latest_device_info(device_id, device_property_id, battery_id, rssi_id, "
    "location_id, ex_contact_id, rec_status, warning_status, has_warning_setting, "
    "last_data_date, last_settings_date, settings_id, last_access_date, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), "
    "strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertLatestDeviceInfo::Exec(sqlite3* db, const CancelFlag* cancel,
                                  const t_latest_device_info::Row& row) {
  // device_id is the key and is bound like any other cell, so the caller must supply it. Binding
  // is positional, so this argument order has to stay in step with kSql.
  InsertRow(db, cancel, kSql, t_latest_device_info::Row::kTable, row.device_id,
            row.device_property_id, row.battery_id, row.rssi_id, row.location_id, row.ex_contact_id,
            row.rec_status, row.warning_status, row.has_warning_setting, row.last_data_date,
            row.last_settings_date, row.settings_id, row.last_access_date);
}

}  // namespace Database
}  // namespace ldx
