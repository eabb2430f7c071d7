#include "LdxComApi/apiChart/chart_recent_values.h"

#include <algorithm>
#include <climits>

#include "LdxComApi/apiChart/chart_get_merge_key_sql.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi::ChartRecentValues {
namespace {

// Blocks tried first, then wider windows; past the last the whole history
// is read as it always was.
constexpr int kWindows[] = {4, 16, 64, 256};

struct History {
  std::optional<int64_t> olderEnd;  // last time of the blocks ending before the window
  int64_t windowStart = 0;          // first time of the blocks in the window
  int32_t oldestBlock = 0;          // smallest id in the window
  int32_t newestBlock = 0;          // largest id in the window
  int32_t minCh = 0;                // channel numbers stored in any block
  int64_t maxCh = 0;
  bool timeStamped = false;         // some channel property has no interval
};

void BindSerialAndLast(sqlite3_stmt* stmt, sqlite3* db, uint32_t serial, int64_t last) {
  const std::string text = ldx::Database::SerialText(serial);
  int rc = sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 2, last > 0 ? last : INT64_MAX);
  if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 1290, 0, rc);
}

// The first time of the `n`-th newest block, if the logger has that many.
std::optional<int64_t> NthNewestStart(const Argument& a, int n) {
  // Walked down the time index from `last`: as long as the window, not the
  // history.
  const std::string sql =
      "SELECT first_data_time FROM t_recdata_index WHERE +device_id IN (SELECT id FROM t_device"
      " WHERE serial = ?1) AND +is_archived = 0 AND first_data_time <= ?2"
      " ORDER BY first_data_time DESC LIMIT 1 OFFSET ?3;";
  std::optional<int64_t> start;
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) {
    BindSerialAndLast(stmt, a.connection, a.serial, a.last);
    const int rc = sqlite3_bind_int(stmt, 3, n - 1);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(a.connection, 1290, 0, rc);
  };
  query.onRow = [&](sqlite3_stmt* stmt) { start = sqlite3_column_int64(stmt, 0); };
  ldx::Database::ExecSelect(query, a.connection, a.cancel);
  return start;
}

// One pass over the logger's blocks, through its device index ("+" keeps
// SQLite off the archive flag's index, which lists every logger's blocks),
// with their channels from the primary key alone, no blob: the window's
// bounds and every channel number stored.
History ReadHistory(const Argument& a, int64_t from) {
  const std::string sql =
      "SELECT MAX(CASE WHEN idx.last_data_time < ?3 THEN idx.last_data_time END),"
      " MIN(CASE WHEN idx.last_data_time >= ?3 THEN idx.first_data_time END),"
      " MIN(CASE WHEN idx.last_data_time >= ?3 THEN idx.id END),"
      " MAX(CASE WHEN idx.last_data_time >= ?3 THEN idx.id END), MIN(rec.ch), MAX(rec.ch),"
      " EXISTS (SELECT 1 FROM t_ch_property WHERE interval = 0)"
      " FROM t_recdata_index AS idx, t_recdata AS rec"
      " WHERE idx.device_id IN (SELECT id FROM t_device WHERE serial = ?1)"
      " AND +idx.is_archived = 0 AND idx.first_data_time <= ?2 AND rec.index_id = idx.id;";
  History history;
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) {
    BindSerialAndLast(stmt, a.connection, a.serial, a.last);
    const int rc = sqlite3_bind_int64(stmt, 3, from);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(a.connection, 1290, 0, rc);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) history.olderEnd = sqlite3_column_int64(stmt, 0);
    history.windowStart = sqlite3_column_int64(stmt, 1);
    history.oldestBlock = sqlite3_column_int(stmt, 2);
    history.newestBlock = sqlite3_column_int(stmt, 3);
    history.minCh = sqlite3_column_int(stmt, 4);
    history.maxCh = sqlite3_column_int64(stmt, 5);
    history.timeStamped = sqlite3_column_int(stmt, 6) != 0;
  };
  ldx::Database::ExecSelect(query, a.connection, a.cancel);
  return history;
}

std::optional<Result> ReadWindow(const Argument& a, int blocks) {
  const std::optional<int64_t> from = NthNewestStart(a, blocks);
  // Fewer blocks than the window: the whole history is as short.
  if (!from || *from <= 0) return std::nullopt;
  const History history = ReadHistory(a, *from);
  if (history.timeStamped || !history.olderEnd || history.oldestBlock < 1) return std::nullopt;
  // An older block reaching into the window's blocks changes their pieces.
  if (*history.olderEnd >= history.windowStart) return std::nullopt;

  Result result;
  ChartGetMergeKeySql::Argument merge;
  merge.connection = a.connection;
  merge.cancel = a.cancel;
  merge.serial = a.serial;
  merge.last = a.last;
  merge.blocksEndingFrom = *from;
  // The same blocks; the id range only lets SQLite find them directly.
  merge.indexIdFrom = history.oldestBlock;
  merge.indexIdBound = history.newestBlock;
  ChartGetMergeKeySql::Exec(merge, result.entries);
  // Only the pieces after the oldest block's first one stand as they would
  // in the whole history.
  const auto oldest =
      std::find_if(result.entries.begin(), result.entries.end(),
                   [&](const auto& entry) { return entry->indexId == history.oldestBlock; });
  result.entries.erase(result.entries.begin(),
                       oldest == result.entries.end() ? oldest : oldest + 1);
  if (result.entries.empty()) return std::nullopt;

  ChartGetValuesSql::Argument values;
  values.connection = a.connection;
  values.cancel = a.cancel;
  values.last = a.last;
  values.limit = a.limit;
  values.entries = result.entries;
  ChartGetValuesSql::Exec(values, result.values);
  if (!result.values.complete || result.values.channels.empty()) return std::nullopt;
  // An older block with another channel adds it to the answer.
  if (history.minCh < 1 || history.maxCh > static_cast<int64_t>(result.values.channels.size())) {
    return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<Result> Read(const Argument& argument) {
  if (argument.limit < 1) return std::nullopt;
  for (const int blocks : kWindows) {
    if (std::optional<Result> result = ReadWindow(argument, blocks)) return result;
  }
  return std::nullopt;
}

}  // namespace comapi::ChartRecentValues
