/*
 * Finds or creates a t_ch_property row. Inside a WriteScope, the row's id is selected by all
 * eleven property columns, bound in statement order. When a row matches, the first row's id is
 * returned. Otherwise the wanted row is inserted, its rowid is read, and only then is the scope
 * committed.
 */
#include "ldx/plugin/db/ch_property.h"

#include <vector>

#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/write_scope.h"

namespace ldx {
namespace Database {

namespace {

// The eleven placeholders must stay in the order of the bind calls in get. Their position k drives
// the error codes.
constexpr const char* kLookupSql =
    "SELECT id FROM t_ch_property WHERE name = ? and interval = ? and type = ? and "
    "scale_slope = ? and scale_intercept = ? and scale_significant_digits = ? and "
    "scale_significant_unit = ? and upper_limit_is_enabled = ? and lower_limit_is_enabled = ? "
    "and upper_limit_raw = ? and lower_limit_raw = ?";

}  // namespace

uint32_t ChProperty::get(const Arg& arg, const t_ch_property::Row& wanted, bool /*insert*/) {
  sqlite3* db = arg.connection;
  if (db == nullptr) Throw(arg.code, kNoConnection);
  // The scope is opened before the select, so the lookup and the insert share one transaction. The
  // found path returns without commit() because it wrote nothing.
  detail::WriteScope scope(db, true);
  std::vector<t_ch_property::Row> rows;
  SelectRows(db, arg.cancel, kLookupSql, rows, [&](sqlite3_stmt* stmt) {
    int k = 0;
    auto bind = [&](const auto& cell) {
      ++k;
      // The codes come from k: -(8 + 2k) for an unset cell and -(9 + 2k) for a failed bind. So
      // name (k = 1) gives -10 or -11, and lower_limit_raw (k = 11) gives -30 or -31.
      detail::BindCell(db, stmt, k, cell, arg.code, ChPropertyCellUnset(k), ChPropertyCellBind(k));
    };
    bind(wanted.name);
    bind(wanted.interval);
    bind(wanted.type);
    bind(wanted.scale_slope);
    bind(wanted.scale_intercept);
    bind(wanted.scale_significant_digits);
    bind(wanted.scale_significant_unit);
    bind(wanted.upper_limit_is_enabled);
    bind(wanted.lower_limit_is_enabled);
    bind(wanted.upper_limit_raw);
    bind(wanted.lower_limit_raw);
  });
  if (!rows.empty()) {
    if (!rows.front().id.isSet) Throw(arg.code, kChPropertyRowWithoutId);
    return rows.front().id.value;
  }
  InsertChProperty::Exec(db, arg.cancel, wanted);
  // The rowid is read on the same connection right after the insert and before commit.
  const auto id = static_cast<uint32_t>(sqlite3_last_insert_rowid(db));
  scope.commit();
  return id;
}

}  // namespace Database
}  // namespace ldx
