// Row class of t_latest_device_info: the latest state of one device, keyed by
// device_id: its property row, newest battery and radio rows, recording state,
// warning state (16 characters, "0000000000000000" when no warning is raised;
// the first is the sensor-error flag), and the dates of its last data,
// settings and access.
//
// InsertLatestDeviceInfo::Exec writes one row by the INSERT pattern of
// insert_row.h (13 bound columns; codes of `kLatestDeviceInfoTable` in
// error_codes.h).
//
// Rows are plain values: copyable and movable, every cell unset after
// construction. Not thread-safe beyond that.
#pragma once

#include <sqlite3.h>

#include <tuple>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"

namespace ldx {
namespace Database {

namespace t_latest_device_info {

struct Row {
  static constexpr TableCode kTable = kLatestDeviceInfoTable;

  IdColumn device_id{"device_id"};
  IdColumn device_property_id{"device_property_id"};
  IdColumn battery_id{"battery_id"};
  IdColumn rssi_id{"rssi_id"};
  IdColumn location_id{"location_id"};
  IdColumn ex_contact_id{"ex_contact_id"};
  IdColumn rec_status{"rec_status"};
  TextColumn warning_status{"warning_status"};
  IntegerColumn has_warning_setting{"has_warning_setting"};
  TimeColumn last_data_date{"last_data_date"};
  TimeColumn last_settings_date{"last_settings_date"};
  IdColumn settings_id{"settings_id"};
  TimeColumn last_access_date{"last_access_date"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(device_id, device_property_id, battery_id, rssi_id, location_id, ex_contact_id,
                    rec_status, warning_status, has_warning_setting, last_data_date,
                    last_settings_date, settings_id, last_access_date, created_at, updated_at);
  }
};

}  // namespace t_latest_device_info

// The INSERT of t_latest_device_info: binds device_id, device_property_id,
// battery_id, rssi_id, location_id, ex_contact_id, rec_status, warning_status,
// has_warning_setting, last_data_date, last_settings_date, settings_id,
// last_access_date at parameters 1 to 13. An unset bound cell throws before
// anything is stepped; the row's other cells are ignored.
struct InsertLatestDeviceInfo {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_latest_device_info::Row& row);
};

}  // namespace Database
}  // namespace ldx
