// Row class of t_device_property: the descriptive properties of a device as
// last reported (parent device, name, group, model text, sensor type, time
// zone); rows are shared by equal property sets and found or created by
// DeviceProperty::get.
//
// InsertDeviceProperty::Exec writes one row by the INSERT pattern of
// insert_row.h (9 bound columns; codes of `kDevicePropertyTable` in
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

namespace t_device_property {

struct Row {
  static constexpr TableCode kTable = kDevicePropertyTable;

  IdColumn id{"id"};
  IdColumn parent_id{"parent_id"};
  TextColumn name{"name"};
  TextColumn group_name{"group_name"};
  TextColumn model{"model"};
  IntegerColumn sensor_type{"sensor_type"};
  IntegerColumn time_diff{"time_diff"};
  IntegerColumn std_bias{"std_bias"};
  IntegerColumn dst_bias{"dst_bias"};
  TextColumn timezone{"timezone"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, parent_id, name, group_name, model, sensor_type, time_diff, std_bias,
                    dst_bias, timezone, created_at, updated_at);
  }
};

}  // namespace t_device_property

// The INSERT of t_device_property: binds parent_id, name, group_name, model,
// sensor_type, time_diff, std_bias, dst_bias, timezone at parameters 1 to 9.
// An unset bound cell throws before anything is stepped; the row's other cells
// are ignored.
struct InsertDeviceProperty {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_device_property::Row& row);
};

}  // namespace Database
}  // namespace ldx
