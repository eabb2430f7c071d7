// Row class of t_latest_device_info_ch: the latest state of one channel of a
// device, keyed by (device_id, ch): its property row, newest recorded and
// current values with their times, and its latest warning.
//
// InsertLatestDeviceInfoCh::Exec writes one row by the INSERT pattern of
// insert_row.h (15 bound columns; codes of `kLatestDeviceInfoChTable` in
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

namespace t_latest_device_info_ch {

struct Row {
  static constexpr TableCode kTable = kLatestDeviceInfoChTable;

  IdColumn device_id{"device_id"};
  IdColumn ch{"ch"};
  IdColumn ch_property_id{"ch_property_id"};
  IntegerColumn is_deleted{"is_deleted"};
  IntegerColumn has_value{"has_value"};
  TimeColumn rec_first_data_time{"rec_first_data_time"};
  TimeColumn rec_last_data_time{"rec_last_data_time"};
  IdColumn rec_data_raw{"rec_data_raw"};
  IntegerColumn has_current_value{"has_current_value"};
  IntegerColumn current_data_state{"current_data_state"};
  TimeColumn current_data_state_time{"current_data_state_time"};
  TimeColumn current_first_data_time{"current_first_data_time"};
  TimeColumn current_last_data_time{"current_last_data_time"};
  IdColumn current_data_raw{"current_data_raw"};
  IdColumn warning_id{"warning_id"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(device_id, ch, ch_property_id, is_deleted, has_value, rec_first_data_time,
                    rec_last_data_time, rec_data_raw, has_current_value, current_data_state,
                    current_data_state_time, current_first_data_time, current_last_data_time,
                    current_data_raw, warning_id, created_at, updated_at);
  }
};

// The row of a channel that has nothing recorded, no current value and no
// warning yet: every cell the INSERT binds is set, all but the keys to zero.
Row NewChannel(uint32_t device_id, uint32_t ch, uint32_t ch_property_id);

}  // namespace t_latest_device_info_ch

// The INSERT of t_latest_device_info_ch: binds device_id, ch, ch_property_id,
// is_deleted, has_value, rec_first_data_time, rec_last_data_time,
// rec_data_raw, has_current_value, current_data_state,
// current_data_state_time, current_first_data_time, current_last_data_time,
// current_data_raw, warning_id at parameters 1 to 15. An unset bound cell
// throws before anything is stepped; the row's other cells are ignored.
struct InsertLatestDeviceInfoCh {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_latest_device_info_ch::Row& row);
};

}  // namespace Database
}  // namespace ldx
