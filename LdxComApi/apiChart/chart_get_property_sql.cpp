/*
 * Reads the device and channel properties for a chart, either by block id (Exec) or from given
 * property ids (run). Both read the same column list through ReadColumns, hand each channel row to
 * Add, and finish with Check. Add takes the device fields from the first row and requires later
 * rows to match them. It stores each channel's fields in parallel lists at index ch − 1.
 */
#include "LdxComApi/apiChart/chart_get_property_sql.h"

#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/measure_command.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi::ChartGetPropertySql {
namespace {

using ldx::Exception;

std::string Text(sqlite3_stmt* stmt, int column) {
  // A NULL column reads as an empty string.
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// One channel's row, read from column `at` on: model, name, group,
// time_diff, ch name, the four scale columns, type, the two enables and the
// two raw limits.
struct PropertyRow {
  uint32_t serial = 0;
  int32_t ch = 0;
  std::string model, name, group;
  int32_t time_diff = 0;
  std::string ch_name, scale;
  int32_t type = 0;
  std::optional<uint32_t> upper, lower;
};

void ReadColumns(sqlite3_stmt* stmt, int at, PropertyRow& row) {
  row.model = Text(stmt, at);
  row.name = Text(stmt, at + 1);
  row.group = Text(stmt, at + 2);
  // The stored value times 60 gives seconds, as in the merged summary.
  row.time_diff = sqlite3_column_int(stmt, at + 3) * 60;
  row.ch_name = Text(stmt, at + 4);
  const std::string slope = Text(stmt, at + 5);
  // A scale is built only when a slope is stored. Slope, intercept, digits and unit each end in a
  // newline, so "0.1", "5", 2 and "C" give "0.1\n5\n2\nC\n".
  if (!slope.empty()) {
    row.scale = slope + "\n" + Text(stmt, at + 6) + "\n" +
                std::to_string(sqlite3_column_int(stmt, at + 7)) + "\n" + Text(stmt, at + 8) + "\n";
  }
  row.type = sqlite3_column_int(stmt, at + 9);
  // A limit is kept only when its enable flag is nonzero, and the raw value is cut to 32 bits
  // unsigned.
  if (sqlite3_column_int(stmt, at + 10) != 0) {
    row.upper = static_cast<uint32_t>(sqlite3_column_int64(stmt, at + 12));
  }
  if (sqlite3_column_int(stmt, at + 11) != 0) {
    row.lower = static_cast<uint32_t>(sqlite3_column_int64(stmt, at + 13));
  }
}

// The column order must match the offsets in ReadColumns.
constexpr char kPropertyColumns[] =
    "lp.model, lp.name, lp.group_name, lp.time_diff, cp.name, cp.scale_slope,"
    " cp.scale_intercept, cp.scale_significant_digits, cp.scale_significant_unit, cp.type,"
    " cp.upper_limit_is_enabled, cp.lower_limit_is_enabled, cp.upper_limit_raw,"
    " cp.lower_limit_raw";

void Add(Result& result, const PropertyRow& row) {
  // A zero serial marks a result that has no row yet, so the first row sets the device fields.
  if (result.serial == 0) {
    result.serial = row.serial;
    result.model = row.model;
    result.name = row.name;
    result.groupName = row.group;
    result.timeDiff = row.time_diff;
  } else {
    if (row.serial != result.serial) throw Exception(202520, 0);
    if (row.model != result.model) throw Exception(202521, 0);
    if (row.name != result.name) throw Exception(202522, 0);
    if (row.group != result.groupName) throw Exception(202523, 0);
    if (row.time_diff != result.timeDiff) throw Exception(202524, 0);
  }
  if (result.chNames.size() != result.scaleExprs.size()) throw Exception(202525, 0);
  if (row.ch < 1) return;  // no list entry for a channel number below 1
  const size_t at = static_cast<size_t>(row.ch) - 1;
  // The lists grow together to the channel number, and skipped slots keep empty or unset values:
  // channel 3 first gives size 3 with slots 0 and 1 empty.
  if (result.chNames.size() <= at) {
    result.chNames.resize(at + 1);
    result.scaleExprs.resize(at + 1);
    result.chTypes.resize(at + 1);
    result.upperLimits.resize(at + 1);
    result.lowerLimits.resize(at + 1);
  }
  result.chNames[at] = row.ch_name;
  result.scaleExprs[at] = row.scale;
  result.chTypes[at] = row.type;
  result.upperLimits[at] = row.upper;
  result.lowerLimits[at] = row.lower;
}

void Check(const Result& result) {
  // A zero serial here means no row was added, so a block with no channel rows throws.
  if (result.serial == 0) throw Exception(202500, 0);
  if (result.model.empty()) throw Exception(202501, 0);
  const size_t n = result.chNames.size();
  if (result.scaleExprs.size() != n) throw Exception(202502, 0);
  if (result.chTypes.size() != n) throw Exception(202503, 0);
  if (result.upperLimits.size() != n) throw Exception(202504, 0);
  if (result.lowerLimits.size() != n) throw Exception(202505, 0);
}

}  // namespace

void Exec(const Argument& argument, Result& result) {
  ldx::MeasureCommand measure(&result.elapsed_ms);
  // Rows come in ascending channel order for the single block bound below.
  const std::string sql = std::string("SELECT idx.id, rec.ch, logger.serial, ") + kPropertyColumns +
                          " FROM t_recdata_index AS idx, t_device AS logger,"
                          " t_device_property AS lp, t_ch_property AS cp, t_recdata AS rec"
                          " WHERE idx.id = ? AND rec.index_id = idx.id"
                          " AND idx.device_property_id = lp.id AND rec.ch_property_id = cp.id"
                          " AND idx.device_id = logger.id ORDER BY rec.ch ASC;";
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) {
    const int rc = sqlite3_bind_int(stmt, 1, argument.indexId);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(argument.connection, 202511, 0, rc);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    PropertyRow row;
    row.ch = sqlite3_column_int(stmt, 1);
    row.serial = ldx::Database::SerialFromText(Text(stmt, 2));
    ReadColumns(stmt, 3, row);
    Add(result, row);
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);
  Check(result);
}

Result run(const Argument& argument, const Prop& prop) {
  Result result;
  ldx::MeasureCommand measure(&result.elapsed_ms);
  // Each required input is checked before any query runs.
  if (prop.serial == 0) throw Exception(202530, 0);
  if (prop.devicePropertyId == 0) throw Exception(202531, 0);
  if (prop.chPropertyIds.empty()) throw Exception(202532, 0);
  std::string sql = std::string("SELECT cp.id, ") + kPropertyColumns +
                    " FROM t_device_property AS lp, t_ch_property AS cp WHERE lp.id = ?"
                    " AND cp.id IN (";
  // The list gets one placeholder per entry of chPropertyIds, and the binder fills them in the
  // same iteration order from index 2.
  for (size_t i = 0; i < prop.chPropertyIds.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ");";
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) {
    int rc = sqlite3_bind_int64(stmt, 1, prop.devicePropertyId);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(argument.connection, 202535, 0, rc);
    int k = 2;
    for (const auto& [ch, id] : prop.chPropertyIds) {
      rc = sqlite3_bind_int64(stmt, k++, id);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(argument.connection, 202536, 0, rc);
    }
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    const int32_t cp_id = sqlite3_column_int(stmt, 0);
    // Several channels may share one property row: each gets the row.
    for (const auto& [ch, id] : prop.chPropertyIds) {
      if (id != cp_id) continue;
      PropertyRow row;
      // The serial and the channel come from prop, not from the database; only the property
      // columns are read.
      row.serial = prop.serial;
      row.ch = ch;
      ReadColumns(stmt, 1, row);
      Add(result, row);
    }
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);
  Check(result);
  return result;
}

}  // namespace comapi::ChartGetPropertySql
