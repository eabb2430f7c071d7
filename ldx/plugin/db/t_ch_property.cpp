/*
 * Inserts one channel property row. The eleven identity cells are bound in the order kSql lists
 * them, and SQLite stamps both timestamps.
 */
#include "ldx/plugin/db/t_ch_property.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

// strftime('%s', CURRENT_TIMESTAMP) gives the current Unix seconds, so created_at and updated_at
// of a new row come from the database clock.
constexpr const char* kSql =
    "INSERT into t_ch_property(name, interval, type, scale_slope, scale_intercept, "
    "scale_significant_digits, scale_significant_unit, upper_limit_is_enabled, "
    "lower_limit_is_enabled, upper_limit_raw, lower_limit_raw, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), strftime('%s', "
    "CURRENT_TIMESTAMP));";

}  // namespace

void InsertChProperty::Exec(sqlite3* db, const CancelFlag* cancel, const t_ch_property::Row& row) {
  // The argument order must follow the column list of kSql. Changing only one of the two puts
  // values into the wrong columns.
  InsertRow(db, cancel, kSql, t_ch_property::Row::kTable, row.name, row.interval, row.type,
            row.scale_slope, row.scale_intercept, row.scale_significant_digits,
            row.scale_significant_unit, row.upper_limit_is_enabled, row.lower_limit_is_enabled,
            row.upper_limit_raw, row.lower_limit_raw);
}

}  // namespace Database
}  // namespace ldx
