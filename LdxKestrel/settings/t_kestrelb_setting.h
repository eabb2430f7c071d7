// Row class of t_kestrelb_setting: one stored form of a base unit's settings,
// keyed by (device_id, type, counter). type 0 holds the system frames (the
// answered settings commands other than RSETF), type 1 the registration
// frame; counter is the base unit's settings counter of that kind.
// setting_bin holds whole Tcmd frames that KestrelBWSettingsFactory reads
// back.
//
// InsertKestrelBSetting::Exec writes one row by the INSERT pattern of the
// database layer (7 bound columns; codes of kKestrelBSettingTable:
// 10520003-10520020).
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

namespace t_kestrelb_setting {

struct Row {
  static constexpr TableCode kTable = kKestrelBSettingTable;

  IdColumn device_id{"device_id"};
  IntegerColumn type{"type"};
  IdColumn counter{"counter"};
  TimeColumn receive_date{"receive_date"};
  TimeColumn setting_date{"setting_date"};
  BytesColumn setting_bin{"setting_bin"};
  TextColumn firm_version{"firm_version"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(device_id, type, counter, receive_date, setting_date, setting_bin, firm_version,
                    created_at, updated_at);
  }
};

}  // namespace t_kestrelb_setting

// The INSERT of t_kestrelb_setting: binds device_id, type, counter,
// receive_date, setting_date, setting_bin (an empty vector as an empty blob,
// never NULL) and firm_version at parameters 1 to 7; created_at and
// updated_at are set by SQLite.
// Throws Exception 10520005 + 2(k - 1) for an unset cell k before anything
// is stepped; DatabaseException 10520003 (prepare), 10520004 (reset),
// 10520006 + 2(k - 1) (bind), 10520020 (finalize, also a failed step such as
// a duplicate key); CancelException 10520019 when `cancel` is set while the
// database is busy.
struct InsertKestrelBSetting {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_kestrelb_setting::Row& row);
};

}  // namespace Database
}  // namespace ldx
