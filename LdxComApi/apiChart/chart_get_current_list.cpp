/*
 * Two read-only queries list loggers that have current values, with the time span those values
 * cover. Each query is built as SQL text with an optional serial IN list and runs through
 * ExecSelect with a binder and a row callback. runByAll aggregates per device inside SQL, using
 * the latest-information channel table. runByRange reads every t_current row in the window and, in
 * its row callback, folds the consecutive rows of one device into one summary. Both return rows in
 * ascending serial.
 */
#include "LdxComApi/apiChart/chart_get_current_list.h"

#include <algorithm>
#include <map>

#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi::ChartGetCurrentList {
namespace {

// A NULL column becomes "" instead of a null pointer being passed to std::string.
std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// " AND logger.serial IN(?,...)" for a non-empty list.
std::string SerialFilter(const std::vector<uint32_t>& serials) {
  // An empty list adds no clause, so every logger matches. Otherwise there is one placeholder per
  // serial, in list order, which BindSerials fills.
  if (serials.empty()) return {};
  std::string sql = " AND logger.serial IN(";
  for (size_t i = 0; i < serials.size(); ++i) sql += i == 0 ? "?" : ",?";
  return sql + ")";
}

// `from` is the 1-based parameter index of the first serial. Each serial is bound in its text form
// with SQLITE_TRANSIENT, so the temporary string may end right after the bind.
void BindSerials(sqlite3* db, sqlite3_stmt* stmt, const std::vector<uint32_t>& serials, int from,
                 int32_t code) {
  for (size_t i = 0; i < serials.size(); ++i) {
    const std::string text = ldx::Database::SerialText(serials[i]);
    const int rc =
        sqlite3_bind_text(stmt, from + static_cast<int>(i), text.c_str(), -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(db, code, 0, rc);
  }
}

}  // namespace

std::vector<ChartSummaryRow> runByAll(const Argument& argument) {
  const std::string sql =
      "SELECT logger.serial, lp.name, lp.model, lp.time_diff, info_ch.first_time,"
      " info_ch.last_time FROM t_latest_device_info AS info,"
      " (SELECT device_id, MIN(current_first_data_time) AS first_time,"
      " MAX(current_last_data_time) AS last_time FROM t_latest_device_info_ch"
      " WHERE has_current_value = 1 GROUP BY device_id) AS info_ch,"
      " t_device_property AS lp, t_device AS logger"
      " WHERE info.device_id = logger.id AND info_ch.device_id = logger.id"
      " AND info.device_property_id = lp.id" +
      SerialFilter(argument.serials) + " ORDER BY logger.serial ASC";
  std::vector<ChartSummaryRow> rows;
  ldx::Database::SelectQuery query;
  // The query keeps only the c_str pointer, so `sql` must live until ExecSelect returns.
  query.sql = sql.c_str();
  query.code = chart_error::kCurrentListQuery;
  query.binder = [&](sqlite3_stmt* stmt) {
    BindSerials(argument.connection, stmt, argument.serials, 1, chart_error::kCurrentListBind);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    ChartSummaryRow row;
    row.serial = ldx::Database::SerialFromText(Text(stmt, 0));
    row.name = Text(stmt, 1);
    row.model = Text(stmt, 2);
    // time_diff is stored in minutes; multiplying by 60 gives seconds, so 540 becomes 32400.
    row.timeDiff = sqlite3_column_int(stmt, 3) * 60;
    row.first = sqlite3_column_int64(stmt, 4);
    row.last = sqlite3_column_int64(stmt, 5);
    rows.push_back(std::move(row));
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);
  return rows;
}

std::vector<ChartSummaryRow> runByRange(const Argument& argument) {
  // A local bound is compared with the row's local time, never bound as if
  // it were UTC.
  const char* shift = argument.isUtc ? "" : " + lp.time_diff * 60";
  std::string sql =
      "SELECT logger.serial, cur.first_data_time, cur.last_data_time, lp.name, lp.model,"
      " lp.time_diff, cur.device_id FROM t_current AS cur, t_device AS logger,"
      " t_device_property AS lp"
      " WHERE cur.device_id = logger.id AND cur.device_property_id = lp.id";
  // Both comparisons are strict, so a row ending exactly at `first` or starting exactly at `last`
  // is left out.
  if (argument.first > 0) sql += std::string(" AND cur.last_data_time") + shift + " > ?";
  if (argument.last > 0) sql += std::string(" AND cur.first_data_time") + shift + " < ?";
  sql += SerialFilter(argument.serials);
  // Sorting by serial and then device_id keeps each device's rows together, which the row callback
  // needs. Within a device, sorting by last_data_time makes the last row seen the latest one.
  sql += " ORDER BY logger.serial ASC, cur.device_id ASC, cur.last_data_time ASC, cur.id ASC;";

  std::vector<ChartSummaryRow> rows;
  // Holds the device_id of the summary being filled; when a row brings a different id, a new
  // summary is opened.
  int64_t device = -1;
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.code = chart_error::kCurrentRangeQuery;
  query.binder = [&](sqlite3_stmt* stmt) {
    // k advances only for the bounds that were appended, so the serial placeholders start right
    // after them, matching the order of the SQL text.
    int k = 1;
    if (argument.first > 0) {
      const int rc = sqlite3_bind_int64(stmt, k++, argument.first);
      if (rc != SQLITE_OK) {
        ldx::Database::ThrowError(argument.connection, chart_error::kCurrentRangeBindFirst, 0, rc);
      }
    }
    if (argument.last > 0) {
      const int rc = sqlite3_bind_int64(stmt, k++, argument.last);
      if (rc != SQLITE_OK) {
        ldx::Database::ThrowError(argument.connection, chart_error::kCurrentRangeBindLast, 0, rc);
      }
    }
    BindSerials(argument.connection, stmt, argument.serials, k,
                chart_error::kCurrentRangeBindFirst);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    const int64_t first = sqlite3_column_int64(stmt, 1);
    const int64_t last = sqlite3_column_int64(stmt, 2);
    if (sqlite3_column_int64(stmt, 6) != device) {
      device = sqlite3_column_int64(stmt, 6);
      ChartSummaryRow row;
      row.serial = ldx::Database::SerialFromText(Text(stmt, 0));
      row.first = first;
      row.last = last;
      rows.push_back(std::move(row));
    }
    // Rows come by ascending last time: the latest so far names the device.
    ChartSummaryRow& row = rows.back();
    // Each row widens the summary: rows (10, 20) and then (15, 30) give first 10 and last 30.
    row.first = std::min(row.first, first);
    row.last = std::max(row.last, last);
    row.name = Text(stmt, 3);
    row.model = Text(stmt, 4);
    row.timeDiff = sqlite3_column_int(stmt, 5) * 60;
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);
  return rows;
}

}  // namespace comapi::ChartGetCurrentList
