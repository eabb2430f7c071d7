// Row class of t_ch_property: how the raw values of one channel are read
// (name, recording interval, channel type code, display scaling as reported
// texts, warning limits as raw words). Equal descriptions share one row, found
// or created by ChProperty::get; the eleven columns from name to
// lower_limit_raw are the identity of a row.
//
// InsertChProperty::Exec writes one row by the INSERT pattern of insert_row.h
// (11 bound columns; codes of `kChPropertyTable` in error_codes.h).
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

namespace t_ch_property {

struct Row {
  static constexpr TableCode kTable = kChPropertyTable;

  IdColumn id{"id"};
  TextColumn name{"name"};
  IntegerColumn interval{"interval"};
  IntegerColumn type{"type"};
  TextColumn scale_slope{"scale_slope"};
  TextColumn scale_intercept{"scale_intercept"};
  IntegerColumn scale_significant_digits{"scale_significant_digits"};
  TextColumn scale_significant_unit{"scale_significant_unit"};
  IntegerColumn upper_limit_is_enabled{"upper_limit_is_enabled"};
  IntegerColumn lower_limit_is_enabled{"lower_limit_is_enabled"};
  IdColumn upper_limit_raw{"upper_limit_raw"};
  IdColumn lower_limit_raw{"lower_limit_raw"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, name, interval, type, scale_slope, scale_intercept,
                    scale_significant_digits, scale_significant_unit, upper_limit_is_enabled,
                    lower_limit_is_enabled, upper_limit_raw, lower_limit_raw, created_at,
                    updated_at);
  }
};

}  // namespace t_ch_property

// The INSERT of t_ch_property: binds name, interval, type, scale_slope,
// scale_intercept, scale_significant_digits, scale_significant_unit,
// upper_limit_is_enabled, lower_limit_is_enabled, upper_limit_raw,
// lower_limit_raw at parameters 1 to 11. An unset bound cell throws before
// anything is stepped; the row's other cells are ignored.
struct InsertChProperty {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_ch_property::Row& row);
};

}  // namespace Database
}  // namespace ldx
