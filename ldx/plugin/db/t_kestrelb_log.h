// Row class of t_kestrelb_log: one device-log item of a base unit, keyed by
// (id, device_id) where id numbers the items of each device from 1. body may
// be NULL and reads as empty text. The INSERT belongs to the base-unit plug-
// in.
//
// Read through SelectRows (codes of `kKestrelBLogTable` in error_codes.h).
//
// Rows are plain values: copyable and movable, every cell unset after
// construction. Not thread-safe beyond that.
#pragma once

#include <tuple>

#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"

namespace ldx {
namespace Database {

namespace t_kestrelb_log {

struct Row {
  static constexpr TableCode kTable = kKestrelBLogTable;

  IdColumn id{"id"};
  IdColumn device_id{"device_id"};
  IntegerColumn category{"category"};
  TimeColumn receive_date{"receive_date"};
  TimeColumn log_utc{"log_utc"};
  TimeColumn log_local_time{"log_local_time"};
  IdColumn serial{"serial"};
  TextColumn body{"body"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, device_id, category, receive_date, log_utc, log_local_time, serial, body,
                    created_at, updated_at);
  }
};

}  // namespace t_kestrelb_log

}  // namespace Database
}  // namespace ldx
