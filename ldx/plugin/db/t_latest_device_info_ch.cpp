/*
 * Creates and writes t_latest_device_info_ch rows. NewChannel builds the starting row for a
 * channel: the keys are set and every other bound cell is zero, so the row can go straight to
 * InsertLatestDeviceInfoCh::Exec. Exec binds the fifteen cells in column order and leaves both
 * timestamps to SQLite.
 */
#include "ldx/plugin/db/t_latest_device_info_ch.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_latest_device_info_ch(device_id, ch, ch_property_id, is_deleted, has_value, "
    "rec_first_data_time, rec_last_data_time, rec_data_raw, has_current_value, "
    "current_data_state, current_data_state_time, current_first_data_time, "
    "current_last_data_time, current_data_raw, warning_id, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), "
    "strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

t_latest_device_info_ch::Row t_latest_device_info_ch::NewChannel(uint32_t device_id, uint32_t ch,
                                                                uint32_t ch_property_id) {
  // Each of the fifteen cells the INSERT binds is assigned below. created_at and updated_at stay
  // unset, because the SQL fills them itself.
  Row row;
  row.device_id = device_id;
  row.ch = ch;
  row.ch_property_id = ch_property_id;
  row.is_deleted = 0;
  row.has_value = 0;
  // Zero times, raw-data ids and warning_id stand for a channel with nothing recorded, no current
  // value and no warning yet.
  row.rec_first_data_time = 0;
  row.rec_last_data_time = 0;
  row.rec_data_raw = 0;
  row.has_current_value = 0;
  row.current_data_state = 0;
  row.current_data_state_time = 0;
  row.current_first_data_time = 0;
  row.current_last_data_time = 0;
  row.current_data_raw = 0;
  row.warning_id = 0;
  return row;
}

void InsertLatestDeviceInfoCh::Exec(sqlite3* db, const CancelFlag* cancel,
                                    const t_latest_device_info_ch::Row& row) {
  InsertRow(db, cancel, kSql, t_latest_device_info_ch::Row::kTable, row.device_id, row.ch,
            row.ch_property_id, row.is_deleted, row.has_value, row.rec_first_data_time,
            row.rec_last_data_time, row.rec_data_raw, row.has_current_value, row.current_data_state,
            row.current_data_state_time, row.current_first_data_time, row.current_last_data_time,
            row.current_data_raw, row.warning_id);
}

}  // namespace Database
}  // namespace ldx
