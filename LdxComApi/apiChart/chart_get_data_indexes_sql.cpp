/*
 * Loads the index entries for the ids of a continuation key and checks that they still form one
 * chain. The SQL returns each block with all of its channel records, sorted by the id's position
 * in the key reversed, so the row callback sees the newest block first. The callback keeps one
 * entry per block, taken from its lowest channel, and checks that each newer block points to the
 * next one by its prior id. The entries are then reversed to oldest first and checked pairwise.
 */
#include "LdxComApi/apiChart/chart_get_data_indexes_sql.h"

#include <optional>
#include <string>

#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/measure_command.h"

namespace comapi::ChartGetDataIndexesSql {
namespace {

using ldx::Exception;

// One row of the statement; ch is zero-based.
struct IndexRow {
  int32_t id = 0;
  int32_t ch = 0;
  int32_t interval = 0;
  int64_t first = 0;
  int64_t last = 0;
  int32_t prior = 0;
  int32_t reason = 0;
};

}  // namespace

size_t MaxIds(sqlite3* connection) {
  const int limit = sqlite3_limit(connection, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // Each id takes two parameters, one in the IN list and one in the CASE, and the two time bounds
  // take two more. A limit of 32766 gives (32766 - 2) / 2 = 16382 ids; a limit of 2 or less gives
  // 0.
  return limit > 2 ? static_cast<size_t>(limit - 2) / 2 : 0;
}

void Exec(const Argument& argument, Result& result) {
  ldx::MeasureCommand measure(&result.elapsed_ms);
  result.entries.clear();
  result.entries.reserve(argument.ids.size());
  // For an empty id list the result is cleared and nothing is queried.
  if (argument.ids.empty()) return;
  std::string ids;
  std::string order = "CASE idx.id";
  for (size_t i = 0; i < argument.ids.size(); ++i) {
    ids += i == 0 ? "?" : ",?";
    // The CASE maps the i-th id to size - 1 - i, so sorting ascending puts the last key id first.
    // Ids 4, 7, 9 come back as 9, 7, 4.
    order += " WHEN ? THEN " + std::to_string(argument.ids.size() - 1 - i);
  }
  order += " END";
  std::string sql =
      "SELECT idx.id, rec.ch, cp.interval, rec.first_data_time, rec.last_data_time,"
      " prior_index_id, division_reason_id FROM t_recdata_index AS idx, t_ch_property AS cp,"
      " t_recdata AS rec WHERE idx.id IN (" +
      ids + ")";
  if (argument.first > 0) sql += " AND idx.last_data_time >= ?";
  if (argument.last > 0) sql += " AND idx.first_data_time <= ?";
  sql +=
      " AND idx.is_archived = 0 AND rec.ch_property_id = cp.id AND rec.index_id = idx.id"
      " ORDER BY " +
      order + ", rec.ch ASC;";

  std::optional<IndexRow> previous;
  std::vector<std::shared_ptr<ChartValueIndex>> reversed;  // newest first
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.binder = [&](sqlite3_stmt* stmt) {
    sqlite3* db = argument.connection;
    int k = 1;
    // Parameters are bound in the order of the SQL text: the IN ids, then the present bounds, then
    // the ids again for the CASE.
    for (int32_t id : argument.ids) {
      const int rc = sqlite3_bind_int(stmt, k++, id);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 1290, 0, rc);
    }
    if (argument.first > 0) {
      const int rc = sqlite3_bind_int64(stmt, k++, argument.first);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202210, 0, rc);
    }
    if (argument.last > 0) {
      const int rc = sqlite3_bind_int64(stmt, k++, argument.last);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202211, 0, rc);
    }
    for (int32_t id : argument.ids) {
      const int rc = sqlite3_bind_int(stmt, k++, id);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 1290, 0, rc);
    }
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    IndexRow row;
    row.id = sqlite3_column_int(stmt, 0);
    row.ch = sqlite3_column_int(stmt, 1) - 1;
    row.interval = sqlite3_column_int(stmt, 2);
    row.first = sqlite3_column_int64(stmt, 3);
    row.last = sqlite3_column_int64(stmt, 4);
    row.prior = sqlite3_column_int(stmt, 5);
    row.reason = sqlite3_column_int(stmt, 6);
    if (row.reason < 0 || row.reason > 4) throw Exception(202213, 0);
    // A block's rows arrive together, lowest channel first, so only the first of them makes an
    // entry.
    if (previous && previous->id == row.id) return;  // only a block's lowest channel
    if (previous) {
      // `previous` is the newer block. Its prior id must be this block's id, and its reason must
      // be 1 or 3. A key block that is archived or outside the window returns no rows, so its
      // newer neighbour's prior link fails here with 202220.
      if (previous->prior != row.id) throw Exception(202220, 0);
      if (previous->reason != 1 && previous->reason != 3) throw Exception(202221, 0);
    }
    auto entry = std::make_shared<ChartValueIndex>();
    if (row.id < 1) throw Exception(204200, 0);
    if (row.ch < 0) throw Exception(204201, 0);
    if (row.first < 0) throw Exception(204202, 0);
    if (row.last < 0) throw Exception(204203, 0);
    if (row.interval < 0) throw Exception(204204, 0);
    entry->indexId = row.id;
    entry->ch = row.ch;
    entry->first = row.first;
    entry->last = row.last;
    entry->interval = row.interval;
    // The joint with a newer block of reason 1 is open on both sides: the newer block's chainStart
    // is false, and the older block's chainEnd is false.
    entry->chainStart = row.reason != 1;
    entry->chainEnd = !(previous && previous->reason == 1);
    reversed.push_back(std::move(entry));
    previous = row;
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);
  // The entries are reversed so that they run oldest first, in the key's order.
  result.entries.assign(reversed.rbegin(), reversed.rend());

  for (size_t i = 0; i < result.entries.size(); ++i) {
    if (result.entries[i] == nullptr) throw Exception(i == 0 ? 202200 : 202202, 0);
  }
  if (!result.entries.empty() && result.entries.front()->continued) throw Exception(202201, 0);
  for (size_t i = 1; i < result.entries.size(); ++i) {
    const ChartValueIndex& a = *result.entries[i - 1];
    const ChartValueIndex& b = *result.entries[i];
    if (a.indexId == b.indexId) throw Exception(202203, a.indexId);
    if (a.ch != b.ch) throw Exception(202204, b.indexId);
    // Each block must end strictly before the next one starts and must share the same channel and
    // interval.
    if (a.last >= b.first) throw Exception(202205, b.indexId);
    if (a.interval != b.interval) throw Exception(202206, b.indexId);
    if (a.chainEnd != b.chainStart) throw Exception(202207, b.indexId);
    if (b.continued) throw Exception(202208, b.indexId);
  }
}

}  // namespace comapi::ChartGetDataIndexesSql
