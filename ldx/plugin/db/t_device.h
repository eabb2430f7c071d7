// Row class of t_device: one row per device the server has seen (base units,
// remote units, network loggers), keyed by an automatic id; `serial` is the
// 32-bit serial as eight upper-case hexadecimal digits.
//
// InsertDevice::Exec writes one row by the INSERT pattern of insert_row.h (6
// bound columns; codes of `kDeviceTable` in error_codes.h).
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

namespace t_device {

struct Row {
  static constexpr TableCode kTable = kDeviceTable;

  IdColumn id{"id"};
  TextColumn serial{"serial"};
  IntegerColumn model_code{"model_code"};
  IntegerColumn dest_code{"dest_code"};
  IntegerColumn is_logger{"is_logger"};
  IntegerColumn type{"type"};
  IntegerColumn is_deleted{"is_deleted"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, serial, model_code, dest_code, is_logger, type, is_deleted, created_at,
                    updated_at);
  }
};

}  // namespace t_device

// The INSERT of t_device: binds serial, model_code, dest_code, is_logger,
// type, is_deleted at parameters 1 to 6. An unset bound cell throws before
// anything is stepped; the row's other cells are ignored.
struct InsertDevice {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_device::Row& row);
};

}  // namespace Database
}  // namespace ldx
