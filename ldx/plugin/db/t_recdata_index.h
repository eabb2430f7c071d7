// Row class of t_recdata_index: one block of recorded data of a device under
// one property set; its id is the index_id of the block's t_recdata rows.
// Writers insert is_archived 0 and an empty archived_path.
//
// InsertRecdataIndex::Exec writes one row by the INSERT pattern of
// insert_row.h (6 bound columns; codes of `kRecdataIndexTable` in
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

namespace t_recdata_index {

struct Row {
  static constexpr TableCode kTable = kRecdataIndexTable;

  IdColumn id{"id"};
  IdColumn device_id{"device_id"};
  IdColumn device_property_id{"device_property_id"};
  TimeColumn first_data_time{"first_data_time"};
  TimeColumn last_data_time{"last_data_time"};
  IntegerColumn is_archived{"is_archived"};
  TextColumn archived_path{"archived_path"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, device_id, device_property_id, first_data_time, last_data_time, is_archived,
                    archived_path, created_at, updated_at);
  }
};

}  // namespace t_recdata_index

// The INSERT of t_recdata_index: binds device_id, device_property_id,
// first_data_time, last_data_time, is_archived, archived_path at parameters 1
// to 6. An unset bound cell throws before anything is stepped; the row's other
// cells are ignored.
struct InsertRecdataIndex {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_recdata_index::Row& row);
};

}  // namespace Database
}  // namespace ldx
