// Row class of t_current_ch: one channel of a current-value block, keyed by
// (device_id, id, ch): the channel property row, the time and the raw channel
// word.
//
// InsertCurrentCh::Exec writes one row by the INSERT pattern of insert_row.h
// (6 bound columns; codes of `kCurrentChTable` in error_codes.h).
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

namespace t_current_ch {

struct Row {
  static constexpr TableCode kTable = kCurrentChTable;

  IdColumn device_id{"device_id"};
  IdColumn id{"id"};
  IdColumn ch{"ch"};
  IdColumn ch_property_id{"ch_property_id"};
  TimeColumn data_time{"data_time"};
  IdColumn data_raw{"data_raw"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(device_id, id, ch, ch_property_id, data_time, data_raw, created_at, updated_at);
  }
};

}  // namespace t_current_ch

// The INSERT of t_current_ch: binds device_id, id, ch, ch_property_id,
// data_time, data_raw at parameters 1 to 6. An unset bound cell throws before
// anything is stepped; the row's other cells are ignored.
struct InsertCurrentCh {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_current_ch::Row& row);
};

}  // namespace Database
}  // namespace ldx
