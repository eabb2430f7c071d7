// Row class of t_warning: one warning event of a device or channel (history);
// type is an id of m_warning_type. Every bound cell is required, also where
// the schema allows NULL.
//
// InsertWarning::Exec writes one row by the INSERT pattern of insert_row.h (14
// bound columns; codes of `kWarningTable` in error_codes.h).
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

namespace t_warning {

struct Row {
  static constexpr TableCode kTable = kWarningTable;

  IdColumn id{"id"};
  IdColumn device_id{"device_id"};
  IdColumn device_property_id{"device_property_id"};
  IntegerColumn type{"type"};
  IntegerColumn status{"status"};
  TimeColumn event_date{"event_date"};
  TimeColumn request_date{"request_date"};
  IdColumn ch{"ch"};
  IdColumn ch_property_id{"ch_property_id"};
  IdColumn logger_warning_id{"logger_warning_id"};
  IdColumn value_raw{"value_raw"};
  IdColumn battery_id{"battery_id"};
  IdColumn rssi_id{"rssi_id"};
  IdColumn location_id{"location_id"};
  IdColumn ex_contact_id{"ex_contact_id"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, device_id, device_property_id, type, status, event_date, request_date, ch,
                    ch_property_id, logger_warning_id, value_raw, battery_id, rssi_id, location_id,
                    ex_contact_id, created_at, updated_at);
  }
};

}  // namespace t_warning

// The INSERT of t_warning: binds device_id, device_property_id, type, status,
// event_date, request_date, ch, ch_property_id, logger_warning_id, value_raw,
// battery_id, rssi_id, location_id, ex_contact_id at parameters 1 to 14. An
// unset bound cell throws before anything is stepped; the row's other cells
// are ignored.
struct InsertWarning {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_warning::Row& row);
};

}  // namespace Database
}  // namespace ldx
