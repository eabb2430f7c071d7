// Row class of t_battery: one battery reading of a device (history; the newest
// is the latest state).
//
// InsertBattery::Exec writes one row by the INSERT pattern of insert_row.h (6
// bound columns; codes of `kBatteryTable` in error_codes.h).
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

namespace t_battery {

struct Row {
  static constexpr TableCode kTable = kBatteryTable;

  IdColumn id{"id"};
  IdColumn device_id{"device_id"};
  TimeColumn event_date{"event_date"};
  IntegerColumn battery_raw{"battery_raw"};
  IntegerColumn battery{"battery"};
  IntegerColumn ext_ps_status{"ext_ps_status"};
  IntegerColumn is_warning_value{"is_warning_value"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, device_id, event_date, battery_raw, battery, ext_ps_status,
                    is_warning_value, created_at, updated_at);
  }
};

}  // namespace t_battery

// The INSERT of t_battery: binds device_id, event_date, battery_raw, battery,
// ext_ps_status, is_warning_value at parameters 1 to 6. An unset bound cell
// throws before anything is stepped; the row's other cells are ignored.
struct InsertBattery {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_battery::Row& row);
};

}  // namespace Database
}  // namespace ldx
