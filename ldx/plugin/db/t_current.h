// Row class of t_current: one block of current values of a device, keyed by
// (device_id, id) where the writer numbers the blocks of each device itself.
//
// InsertCurrent::Exec writes one row by the INSERT pattern of insert_row.h (12
// bound columns; codes of `kCurrentTable` in error_codes.h).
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

namespace t_current {

struct Row {
  static constexpr TableCode kTable = kCurrentTable;

  IdColumn device_id{"device_id"};
  IdColumn id{"id"};
  IdColumn device_property_id{"device_property_id"};
  TimeColumn first_data_time{"first_data_time"};
  TimeColumn last_data_time{"last_data_time"};
  IntegerColumn data_id{"data_id"};
  IdColumn block_id{"block_id"};
  IntegerColumn division_reason_id{"division_reason_id"};
  IdColumn battery_id{"battery_id"};
  IdColumn rssi_id{"rssi_id"};
  IdColumn location_id{"location_id"};
  IdColumn ex_contact_id{"ex_contact_id"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(device_id, id, device_property_id, first_data_time, last_data_time, data_id,
                    block_id, division_reason_id, battery_id, rssi_id, location_id, ex_contact_id,
                    created_at, updated_at);
  }
};

}  // namespace t_current

// The INSERT of t_current: binds device_id, id, device_property_id,
// first_data_time, last_data_time, data_id, block_id, division_reason_id,
// battery_id, rssi_id, location_id, ex_contact_id at parameters 1 to 12. An
// unset bound cell throws before anything is stepped; the row's other cells
// are ignored.
struct InsertCurrent {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_current::Row& row);
};

}  // namespace Database
}  // namespace ldx
