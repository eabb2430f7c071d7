// Row class of t_rssi: one radio signal level of a device (history).
//
// InsertRssi::Exec writes one row by the INSERT pattern of insert_row.h (5
// bound columns; codes of `kRssiTable` in error_codes.h).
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

namespace t_rssi {

struct Row {
  static constexpr TableCode kTable = kRssiTable;

  IdColumn id{"id"};
  IdColumn device_id{"device_id"};
  TimeColumn event_date{"event_date"};
  IntegerColumn rssi_raw{"rssi_raw"};
  IntegerColumn rssi{"rssi"};
  IntegerColumn is_warning_value{"is_warning_value"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, device_id, event_date, rssi_raw, rssi, is_warning_value, created_at,
                    updated_at);
  }
};

}  // namespace t_rssi

// The INSERT of t_rssi: binds device_id, event_date, rssi_raw, rssi,
// is_warning_value at parameters 1 to 5. An unset bound cell throws before
// anything is stepped; the row's other cells are ignored.
struct InsertRssi {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_rssi::Row& row);
};

}  // namespace Database
}  // namespace ldx
