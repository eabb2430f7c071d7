#include "LdxComApi/apiChart/chart_recent_values.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "LdxComApi/apiChart/chart_get_merge_key_sql.h"
#include "LdxComApi/apiChart/chart_get_property_sql.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/statement_cache.h"

namespace comapi::ChartRecentValues {
namespace {

// Blocks tried first, then wider windows; past the last the whole history
// is read as it always was.
constexpr int kWindows[] = {3, 16, 64, 256};

struct History {
  std::optional<int64_t> olderEnd;  // last time of the blocks ending before the window
  int64_t windowStart = 0;          // first time of the blocks in the window
  int32_t oldestBlock = 0;          // smallest id in the window
  int32_t newestBlock = 0;          // largest id in the window
  int32_t minCh = 0;                // channel numbers stored in any block
  int64_t maxCh = 0;
};

using MergeRow = ChartGetMergeKeySql::Row;

// A channel of a block with a property: the property's id and channel type.
struct KeptChannel {
  int64_t property = 0;
  int32_t type = 0;
};

// The merge's rows of a block a window took, and their channels.
struct KeptRows {
  std::vector<MergeRow> mergeRows;
  std::vector<KeptChannel> channels;  // of the merge rows, in their order
};

// A block of the logger as the history check sees it: its times, and the
// channel numbers its rows store (primary key alone, no blob). Small, as
// every page passes over all of them; what a window took of the block is
// kept apart.
struct BlockSummary {
  int32_t id = 0;
  bool hasRows = false;
  // The columns the block's properties are read from are both integers
  // (else the properties are read for the block itself).
  bool keyed = false;
  int64_t first = 0;
  int64_t last = 0;
  int64_t minCh = 0;
  int64_t maxCh = 0;
  int64_t device = 0;
  int64_t deviceProperty = 0;
  std::unique_ptr<KeptRows> kept;
};

// What the properties of a block are read from: its logger, its logger
// property and each channel's property. Blocks alike in these have the
// same properties.
struct PropertyKey {
  int64_t device = 0;
  int64_t deviceProperty = 0;
  std::vector<std::pair<int32_t, int64_t>> channels;  // zero-based channel, its property
  bool operator==(const PropertyKey&) const = default;
};

// The logger's blocks that are not archived.
struct LoggerBlocks {
  uint32_t serial = 0;
  // What the stores change when they write the logger's blocks, read before
  // the blocks (Fingerprint); the blocks stand while it reads the same.
  std::string fingerprint;
  bool checked = true;  // against the database as the memo last saw it
  std::vector<BlockSummary> blocks;  // ascending id
  std::vector<int64_t> firsts;  // their first times, ascending
  // Every time and channel number is an integer: other values compare as
  // SQLite compares them, which only the whole history's statements do.
  bool exact = true;
};

// What the history check read, kept by each thread: pages of one logger
// then find and check their window in memory instead of passing over its
// whole history again. A change anywhere in the database drops what is
// cheap to read again; a logger's blocks are kept until its own rows change.
struct HistoryMemo {
  int64_t dataVersion = -1;   // PRAGMA data_version: commits of other connections
  int64_t totalChanges = -1;  // rows changed through this connection
  // Whether a channel property carries its own times, as of the property
  // rows up to `lastProperty`; the stores add property rows, never change
  // one, so only newer rows are looked at after a change.
  std::optional<bool> timeStamped;
  int64_t lastProperty = 0;
  bool propertiesChecked = true;
  std::vector<LoggerBlocks> loggers;  // least recently used first
  size_t size = 0;                    // blocks kept, all loggers
  size_t mergeRows = 0;               // merge rows kept, all loggers
  // Properties read, least recently used first.
  std::vector<std::pair<PropertyKey, ChartGetPropertySql::Result>> properties;
};

// Loggers kept, blocks kept at most besides those of the logger being read,
// and merge rows kept at most.
constexpr size_t kMemoLoggers = 8;
constexpr size_t kMemoBlocks = 1 << 18;
constexpr size_t kMemoMergeRows = 1 << 18;
constexpr size_t kMemoProperties = 16;

thread_local HistoryMemo tls_memo;

void BindSerial(const Argument& a, sqlite3_stmt* stmt) {
  const std::string text = ldx::Database::SerialText(a.serial);
  const int rc = sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) ldx::Database::ThrowError(a.connection, 1290, 0, rc);
}

void BindId(const Argument& a, sqlite3_stmt* stmt, int64_t id) {
  const int rc = sqlite3_bind_int64(stmt, 1, id);
  if (rc != SQLITE_OK) ldx::Database::ThrowError(a.connection, 1290, 0, rc);
}

// The thread's memo, emptied unless nothing changed since it was read on
// this very connection.
HistoryMemo& Memo(const Argument& a) {
  HistoryMemo& memo = tls_memo;
  // Kept from the last check, this statement proves the connection is the
  // one the memo was checked on.
  const ldx::Database::CachedStatement version(a.connection, "PRAGMA data_version;", 1290, 0);
  const int rc = sqlite3_step(version.get());
  if (rc != SQLITE_ROW) ldx::Database::ThrowError(a.connection, 1290, 0, rc);
  const int64_t data_version = sqlite3_column_int64(version.get(), 0);
  const int64_t total_changes = sqlite3_total_changes64(a.connection);
  if (!version.reused()) {
    memo = HistoryMemo();
  } else if (data_version != memo.dataVersion || total_changes != memo.totalChanges) {
    memo.propertiesChecked = false;
    memo.properties.clear();
    for (LoggerBlocks& logger : memo.loggers) logger.checked = false;
  }
  memo.dataVersion = data_version;
  memo.totalChanges = total_changes;
  return memo;
}

bool TimeStamped(const Argument& a, HistoryMemo& memo) {
  if (memo.timeStamped && memo.propertiesChecked) return *memo.timeStamped;
  int64_t last = 0;
  ldx::Database::SelectQuery newest;
  newest.sql = "SELECT MAX(id) FROM t_ch_property;";
  newest.onRow = [&](sqlite3_stmt* stmt) { last = sqlite3_column_int64(stmt, 0); };
  ldx::Database::ExecSelect(newest, a.connection, a.cancel);
  // Rows gone, or a time-stamped one known: everything is looked at again.
  const bool whole = !memo.timeStamped || *memo.timeStamped || last < memo.lastProperty;
  if (whole || last > memo.lastProperty) {
    ldx::Database::SelectQuery query;
    query.sql = "SELECT EXISTS (SELECT 1 FROM t_ch_property WHERE id > ?1 AND interval = 0);";
    query.binder = [&](sqlite3_stmt* stmt) { BindId(a, stmt, whole ? INT64_MIN : memo.lastProperty); };
    query.onRow = [&](sqlite3_stmt* stmt) { memo.timeStamped = sqlite3_column_int(stmt, 0) != 0; };
    ldx::Database::ExecSelect(query, a.connection, a.cancel);
  }
  memo.lastProperty = last;
  memo.propertiesChecked = true;
  return memo.timeStamped.value_or(false);
}

thread_local size_t tls_block_reads = 0;

// Appends every column of the row, with its type, to `out`.
void AppendRow(std::string& out, sqlite3_stmt* stmt) {
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const int type = sqlite3_column_type(stmt, i);
    out += static_cast<char>(type);
    if (type == SQLITE_INTEGER) {
      const int64_t value = sqlite3_column_int64(stmt, i);
      out.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else if (type != SQLITE_NULL) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const int bytes = sqlite3_column_bytes(stmt, i);
      out.append(reinterpret_cast<const char*>(&bytes), sizeof bytes);
      if (text != nullptr) out.append(text, static_cast<size_t>(bytes));
    }
  }
}

// What the stores change when they write a logger's blocks, read in a few
// lookups whatever the length of its history: for each of its devices the
// smallest and largest block ids (ids never come back; a deletion takes the
// oldest blocks), the oldest block, the newest one (which a post extends)
// and the newest not archived, each with its channels' rows, and the
// channels' first recorded times (which a deletion moves).
std::string Fingerprint(const Argument& a) {
  std::string out;
  std::vector<std::pair<int64_t, std::vector<int64_t>>> devices;  // device, its blocks to read
  ldx::Database::SelectQuery query;
  query.sql = "SELECT id FROM t_device WHERE serial = ?1 ORDER BY id;";
  query.binder = [&](sqlite3_stmt* stmt) { BindSerial(a, stmt); };
  query.onRow = [&](sqlite3_stmt* stmt) {
    AppendRow(out, stmt);
    devices.emplace_back(sqlite3_column_int64(stmt, 0), std::vector<int64_t>());
  };
  ldx::Database::ExecSelect(query, a.connection, a.cancel);
  for (auto& entry : devices) {
    // Named, not bound: the statements' callbacks capture them.
    const int64_t device = entry.first;
    std::vector<int64_t>& blocks = entry.second;
    ldx::Database::SelectQuery ends;
    // Each end found at an end of the device index, never by passing over it.
    ends.sql =
        "SELECT (SELECT id FROM t_recdata_index WHERE device_id = ?1 ORDER BY id ASC LIMIT 1),"
        " (SELECT id FROM t_recdata_index WHERE device_id = ?1 ORDER BY id DESC LIMIT 1);";
    ends.binder = [&](sqlite3_stmt* stmt) { BindId(a, stmt, device); };
    ends.onRow = [&](sqlite3_stmt* stmt) {
      AppendRow(out, stmt);
      if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        blocks = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
      }
    };
    ldx::Database::ExecSelect(ends, a.connection, a.cancel);
    if (!blocks.empty()) {
      ldx::Database::SelectQuery newest;
      newest.sql =
          "SELECT id FROM t_recdata_index WHERE device_id = ?1 AND +is_archived = 0"
          " ORDER BY id DESC LIMIT 1;";
      newest.reuse = true;
      newest.binder = [&](sqlite3_stmt* stmt) { BindId(a, stmt, device); };
      newest.onRow = [&](sqlite3_stmt* stmt) { blocks.push_back(sqlite3_column_int64(stmt, 0)); };
      ldx::Database::ExecSelect(newest, a.connection, a.cancel);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (std::find(blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(i), blocks[i]) !=
          blocks.begin() + static_cast<ptrdiff_t>(i)) {
        continue;
      }
      ldx::Database::SelectQuery block;
      block.sql =
          "SELECT idx.id, idx.first_data_time, idx.last_data_time, idx.is_archived,"
          " idx.device_property_id, rec.ch, rec.ch_property_id, rec.first_data_time,"
          " rec.last_data_time, rec.count, rec.prior_index_id, rec.division_reason_id"
          " FROM t_recdata_index AS idx LEFT JOIN t_recdata AS rec ON rec.index_id = idx.id"
          " WHERE idx.id = ?1 ORDER BY rec.ch;";
      block.reuse = true;
      block.binder = [&](sqlite3_stmt* stmt) { BindId(a, stmt, blocks[i]); };
      block.onRow = [&](sqlite3_stmt* stmt) { AppendRow(out, stmt); };
      ldx::Database::ExecSelect(block, a.connection, a.cancel);
    }
    ldx::Database::SelectQuery channels;
    channels.sql =
        "SELECT ch, has_value, rec_first_data_time FROM t_latest_device_info_ch"
        " WHERE device_id = ?1 ORDER BY ch;";
    channels.reuse = true;
    channels.binder = [&](sqlite3_stmt* stmt) { BindId(a, stmt, device); };
    channels.onRow = [&](sqlite3_stmt* stmt) { AppendRow(out, stmt); };
    ldx::Database::ExecSelect(channels, a.connection, a.cancel);
  }
  return out;
}

// The logger's blocks, through its device index ("+" keeps SQLite off the
// archive flag's index, which lists every logger's blocks).
LoggerBlocks ReadBlocks(const Argument& a, std::string fingerprint) {
  ++tls_block_reads;
  LoggerBlocks logger;
  logger.serial = a.serial;
  logger.fingerprint = std::move(fingerprint);
  ldx::Database::SelectQuery query;
  query.sql =
      "SELECT idx.id, idx.first_data_time, idx.last_data_time, COUNT(rec.index_id),"
      " MIN(rec.ch), MAX(rec.ch), idx.device_id, idx.device_property_id"
      " FROM t_recdata_index AS idx LEFT JOIN t_recdata AS rec ON rec.index_id = idx.id"
      " WHERE idx.device_id IN (SELECT id FROM t_device WHERE serial = ?1)"
      " AND +idx.is_archived = 0 GROUP BY idx.id;";
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) { BindSerial(a, stmt); };
  query.onRow = [&](sqlite3_stmt* stmt) {
    BlockSummary block;
    block.id = sqlite3_column_int(stmt, 0);
    block.first = sqlite3_column_int64(stmt, 1);
    block.last = sqlite3_column_int64(stmt, 2);
    block.hasRows = sqlite3_column_int64(stmt, 3) > 0;
    block.minCh = sqlite3_column_int64(stmt, 4);
    block.maxCh = sqlite3_column_int64(stmt, 5);
    if (sqlite3_column_type(stmt, 6) == SQLITE_INTEGER &&
        sqlite3_column_type(stmt, 7) == SQLITE_INTEGER) {
      block.keyed = true;
      block.device = sqlite3_column_int64(stmt, 6);
      block.deviceProperty = sqlite3_column_int64(stmt, 7);
    }
    for (const int column : {1, 2}) {
      if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) logger.exact = false;
    }
    for (const int column : {4, 5}) {
      if (block.hasRows && sqlite3_column_type(stmt, column) != SQLITE_INTEGER) logger.exact = false;
    }
    logger.firsts.push_back(block.first);
    logger.blocks.push_back(std::move(block));
  };
  ldx::Database::ExecSelect(query, a.connection, a.cancel);
  std::sort(logger.firsts.begin(), logger.firsts.end());
  std::sort(logger.blocks.begin(), logger.blocks.end(),
            [](const BlockSummary& x, const BlockSummary& y) { return x.id < y.id; });
  return logger;
}

void Forget(HistoryMemo& memo, std::vector<LoggerBlocks>::iterator logger) {
  for (const BlockSummary& block : logger->blocks) {
    if (block.kept) memo.mergeRows -= block.kept->mergeRows.size();
  }
  memo.size -= logger->blocks.size();
  memo.loggers.erase(logger);
}

// The logger's blocks, from the memo or read and kept there. The
// fingerprint is read before the blocks: a commit between the two leaves
// the blocks newer than their fingerprint, never older, and is seen on the
// next check.
LoggerBlocks& Blocks(const Argument& a, HistoryMemo& memo) {
  auto found = std::find_if(memo.loggers.begin(), memo.loggers.end(),
                            [&](const LoggerBlocks& l) { return l.serial == a.serial; });
  std::string fingerprint;
  if (found != memo.loggers.end() && !found->checked) {
    fingerprint = Fingerprint(a);
    if (fingerprint == found->fingerprint) {
      found->checked = true;
    } else {
      Forget(memo, found);
      found = memo.loggers.end();
    }
  }
  if (found != memo.loggers.end()) {
    std::rotate(found, found + 1, memo.loggers.end());
    return memo.loggers.back();
  }
  if (fingerprint.empty()) fingerprint = Fingerprint(a);
  LoggerBlocks logger = ReadBlocks(a, std::move(fingerprint));
  while (!memo.loggers.empty() &&
         (memo.loggers.size() >= kMemoLoggers || memo.size + logger.blocks.size() > kMemoBlocks)) {
    Forget(memo, memo.loggers.begin());
  }
  memo.size += logger.blocks.size();
  memo.loggers.push_back(std::move(logger));
  return memo.loggers.back();
}

// The first time of the `n`-th newest block starting at or before `last`,
// if the logger has that many.
std::optional<int64_t> NthNewestStart(const LoggerBlocks& logger, int64_t bound, int n) {
  const auto end = std::upper_bound(logger.firsts.begin(), logger.firsts.end(), bound);
  if (end - logger.firsts.begin() < n) return std::nullopt;
  return *(end - n);
}

// The logger's blocks with rows starting at or before `last`, split at
// `from`: the window's bounds and every channel number stored.
History ReadHistory(const LoggerBlocks& logger, int64_t bound, int64_t from) {
  History history;
  std::optional<int64_t> window_start, min_ch, max_ch;
  std::optional<int32_t> oldest, newest;
  for (const BlockSummary& block : logger.blocks) {
    if (!block.hasRows || block.first > bound) continue;
    if (block.last < from) {
      history.olderEnd = std::max(history.olderEnd.value_or(INT64_MIN), block.last);
    } else {
      window_start = std::min(window_start.value_or(INT64_MAX), block.first);
      oldest = std::min(oldest.value_or(INT32_MAX), block.id);
      newest = std::max(newest.value_or(INT32_MIN), block.id);
    }
    min_ch = std::min(min_ch.value_or(INT64_MAX), block.minCh);
    max_ch = std::max(max_ch.value_or(INT64_MIN), block.maxCh);
  }
  history.windowStart = window_start.value_or(0);
  history.oldestBlock = oldest.value_or(0);
  history.newestBlock = newest.value_or(0);
  history.minCh = static_cast<int32_t>(min_ch.value_or(0));
  history.maxCh = max_ch.value_or(0);
  return history;
}

// A block read whole for a page: the merge's rows of it, its channels, and
// the values' rows with their blobs copied.
struct FreshBlock {
  int32_t id = 0;
  std::vector<MergeRow> mergeRows;
  std::vector<KeptChannel> channels;
  std::vector<ChartGetValuesSql::Row> rows;  // blobs point into `blobs`
  std::vector<std::vector<uint8_t>> blobs;
};

// The rows of `blocks` (their channels with a property, in channel order),
// read in one statement: what the merge takes of them and what the values
// take. The blocks' own columns are the summaries'.
std::vector<FreshBlock> ReadWholeBlocks(const Argument& a,
                                        const std::vector<const BlockSummary*>& blocks) {
  std::vector<FreshBlock> fresh(blocks.size());
  std::string sql =
      "SELECT rec.index_id, rec.ch, rec.prior_index_id, rec.division_reason_id, cp.interval,"
      " rec.count, cp.id, cp.type, rec.first_data_time, rec.last_data_time, rec.record,"
      " rec.last_data_id FROM t_recdata AS rec, t_ch_property AS cp WHERE rec.index_id IN (";
  for (size_t i = 0; i < blocks.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ") AND rec.ch_property_id = cp.id ORDER BY rec.index_id ASC, rec.ch ASC;";
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      const int rc = sqlite3_bind_int(stmt, static_cast<int>(i + 1), blocks[i]->id);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(a.connection, 1290, 0, rc);
    }
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    const int32_t id = sqlite3_column_int(stmt, 0);
    const auto at = std::find_if(blocks.begin(), blocks.end(),
                                 [&](const BlockSummary* b) { return b->id == id; });
    if (at == blocks.end()) return;
    const BlockSummary& block = **at;
    FreshBlock& target = fresh[static_cast<size_t>(at - blocks.begin())];
    target.id = id;
    MergeRow row;
    row.block = id;
    row.ch = sqlite3_column_int(stmt, 1) - 1;
    row.first = block.first;
    row.last = block.last;
    row.prior = sqlite3_column_int(stmt, 2);
    row.reason = sqlite3_column_int(stmt, 3);
    row.interval = sqlite3_column_int(stmt, 4);
    row.count = sqlite3_column_int(stmt, 5);
    row.rec_first = sqlite3_column_int64(stmt, 8);
    target.mergeRows.push_back(row);
    target.channels.push_back({sqlite3_column_int64(stmt, 6), sqlite3_column_int(stmt, 7)});
    ChartGetValuesSql::Row values;
    values.indexId = id;
    values.ch = row.ch;
    values.type = target.channels.back().type;
    values.interval = row.interval;
    values.first = sqlite3_column_int64(stmt, 8);
    values.last = sqlite3_column_int64(stmt, 9);
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 10));
    values.bytes = static_cast<size_t>(sqlite3_column_bytes(stmt, 10));
    values.lastDataId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 11));
    target.blobs.emplace_back(blob, blob + (blob != nullptr ? values.bytes : 0));
    target.rows.push_back(values);
  };
  ldx::Database::ExecSelect(query, a.connection, a.cancel);
  for (size_t i = 0; i < fresh.size(); ++i) {
    fresh[i].id = blocks[i]->id;
    for (size_t r = 0; r < fresh[i].rows.size(); ++r) {
      fresh[i].rows[r].blob = fresh[i].rows[r].bytes > 0 ? fresh[i].blobs[r].data() : nullptr;
    }
  }
  return fresh;
}

// The rows the merge statement reads for the window: blocks from `from` to
// `to` by id, ending at or after `ending_from`, starting at or before the
// page's last time. The blocks not read before are read whole in one
// statement (`fresh`), and their merge rows kept while the memo holds.
std::vector<MergeRow> WindowMergeRows(const Argument& a, LoggerBlocks& logger, HistoryMemo& memo,
                                      int32_t from, int32_t to, int64_t ending_from,
                                      std::vector<FreshBlock>& fresh) {
  std::vector<BlockSummary*> window;
  std::vector<const BlockSummary*> unread;
  const auto begin = std::partition_point(logger.blocks.begin(), logger.blocks.end(),
                                          [&](const BlockSummary& b) { return b.id < from; });
  for (auto block = begin; block != logger.blocks.end() && block->id <= to; ++block) {
    if (!block->hasRows || block->last < ending_from) continue;
    if (a.last > 0 && block->first > a.last) continue;
    window.push_back(&*block);
    if (!block->kept) unread.push_back(&*block);
  }
  fresh = unread.empty() ? std::vector<FreshBlock>() : ReadWholeBlocks(a, unread);
  std::vector<MergeRow> rows;
  for (BlockSummary* block : window) {
    if (!block->kept) {
      FreshBlock& read = *std::find_if(fresh.begin(), fresh.end(),
                                       [&](const FreshBlock& f) { return f.id == block->id; });
      if (memo.mergeRows + read.mergeRows.size() > kMemoMergeRows) {
        rows.insert(rows.end(), read.mergeRows.begin(), read.mergeRows.end());
        continue;
      }
      memo.mergeRows += read.mergeRows.size();
      block->kept = std::make_unique<KeptRows>(KeptRows{read.mergeRows, read.channels});
    }
    rows.insert(rows.end(), block->kept->mergeRows.begin(), block->kept->mergeRows.end());
  }
  return rows;
}

// The block `id` of the logger, if it has one.
const BlockSummary* FindBlock(const LoggerBlocks& logger, int32_t id) {
  const auto block = std::partition_point(logger.blocks.begin(), logger.blocks.end(),
                                          [&](const BlockSummary& b) { return b.id < id; });
  return block != logger.blocks.end() && block->id == id ? &*block : nullptr;
}

// The values' rows of a block whose channels are kept, as the values
// statement reads them, found by the block's id alone: its index row and
// its channels' properties are known already.
void ReadBlockRows(const Argument& a, const BlockSummary& block,
                   const std::function<void(const ChartGetValuesSql::Row&)>& take) {
  if (a.last > 0 && block.first > a.last) return;
  const std::vector<MergeRow>& kept = block.kept->mergeRows;
  const std::vector<KeptChannel>& channels = block.kept->channels;
  size_t next = 0;
  ldx::Database::SelectQuery query;
  query.sql =
      "SELECT rec.ch, rec.ch_property_id, rec.first_data_time, rec.last_data_time, rec.record,"
      " rec.last_data_id FROM t_recdata AS rec WHERE rec.index_id = ?1 ORDER BY rec.ch ASC;";
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) {
    const int rc = sqlite3_bind_int(stmt, 1, block.id);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(a.connection, 1290, 0, rc);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    ChartGetValuesSql::Row row;
    row.indexId = block.id;
    row.ch = sqlite3_column_int(stmt, 0) - 1;
    // The kept channels are this block's rows with a property, in the same
    // order; a row without one is not the statement's.
    if (next == kept.size() || kept[next].ch != row.ch ||
        channels[next].property != sqlite3_column_int64(stmt, 1)) {
      return;
    }
    row.type = channels[next].type;
    row.interval = kept[next].interval;
    ++next;
    row.first = sqlite3_column_int64(stmt, 2);
    row.last = sqlite3_column_int64(stmt, 3);
    row.blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 4));
    row.bytes = static_cast<size_t>(sqlite3_column_bytes(stmt, 4));
    row.lastDataId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 5));
    take(row);
  };
  ldx::Database::ExecSelect(query, a.connection, a.cancel);
}

// The properties of the block `id` of the logger, read once for each kind
// of block while the memo holds.
ChartGetPropertySql::Result Properties(const Argument& a, const LoggerBlocks& logger,
                                       HistoryMemo& memo, int32_t id) {
  ChartGetPropertySql::Result result;
  const BlockSummary* block = FindBlock(logger, id);
  if (block == nullptr || !block->keyed || !block->kept) {
    ChartGetPropertySql::Exec({a.connection, a.cancel, id}, result);
    return result;
  }
  PropertyKey key;
  key.device = block->device;
  key.deviceProperty = block->deviceProperty;
  for (size_t i = 0; i < block->kept->mergeRows.size(); ++i) {
    key.channels.emplace_back(block->kept->mergeRows[i].ch, block->kept->channels[i].property);
  }
  const auto found = std::find_if(memo.properties.begin(), memo.properties.end(),
                                  [&](const auto& kept) { return kept.first == key; });
  if (found != memo.properties.end()) {
    std::rotate(found, found + 1, memo.properties.end());
    return memo.properties.back().second;
  }
  ChartGetPropertySql::Exec({a.connection, a.cancel, id}, result);
  if (memo.properties.size() >= kMemoProperties) memo.properties.erase(memo.properties.begin());
  memo.properties.emplace_back(std::move(key), result);
  return result;
}

std::optional<Result> ReadWindow(const Argument& a, LoggerBlocks& logger, HistoryMemo& memo,
                                 int blocks) {
  const int64_t bound = a.last > 0 ? a.last : INT64_MAX;
  const std::optional<int64_t> from = NthNewestStart(logger, bound, blocks);
  // Fewer blocks than the window: the whole history is as short.
  if (!from || *from <= 0) return std::nullopt;
  const History history = ReadHistory(logger, bound, *from);
  if (!history.olderEnd || history.oldestBlock < 1) return std::nullopt;
  // An older block reaching into the window's blocks changes their pieces.
  if (*history.olderEnd >= history.windowStart) return std::nullopt;

  Result result;
  ChartGetMergeKeySql::Argument merge;
  merge.connection = a.connection;
  merge.cancel = a.cancel;
  merge.serial = a.serial;
  merge.last = a.last;
  merge.blocksEndingFrom = *from;
  std::vector<FreshBlock> fresh;
  ChartGetMergeKeySql::Merge(
      merge,
      WindowMergeRows(a, logger, memo, history.oldestBlock, history.newestBlock, *from, fresh),
      result.entries);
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
  values.beforeRead = a.beforeRead;
  // A page mostly takes the newest two blocks; older ones are read only when
  // it needs them, and the blocks' channels are known here.
  values.chunkBlocks = 2;
  values.storedChannels = [&](int32_t id) -> std::optional<std::pair<int64_t, int64_t>> {
    const BlockSummary* block = FindBlock(logger, id);
    // Not a block of the logger: taken as one that widens, so older blocks are read.
    if (block == nullptr) return std::pair{int64_t{0}, INT64_MAX};
    if (!block->hasRows) return std::nullopt;
    return std::pair{block->minCh, block->maxCh};
  };
  auto fresh_block = [&](int32_t id) {
    const auto found =
        std::find_if(fresh.begin(), fresh.end(), [&](const FreshBlock& f) { return f.id == id; });
    return found != fresh.end() ? &*found : nullptr;
  };
  const bool all_known = std::all_of(result.entries.begin(), result.entries.end(), [&](const auto& e) {
    const BlockSummary* block = FindBlock(logger, e->indexId);
    return block != nullptr && (block->kept || fresh_block(e->indexId) != nullptr);
  });
  if (all_known) {
    values.blockRows = [&](int32_t id, const std::function<void(const ChartGetValuesSql::Row&)>& take) {
      const BlockSummary& block = *FindBlock(logger, id);
      const FreshBlock* read = fresh_block(id);
      if (read == nullptr) return ReadBlockRows(a, block, take);
      if (a.last > 0 && block.first > a.last) return;
      for (const ChartGetValuesSql::Row& row : read->rows) take(row);
    };
  }
  ChartGetValuesSql::Exec(values, result.values);
  if (!result.values.complete || result.values.channels.empty()) return std::nullopt;
  // An older block with another channel adds it to the answer.
  if (history.minCh < 1 || history.maxCh > static_cast<int64_t>(result.values.channels.size())) {
    return std::nullopt;
  }
  result.property = Properties(a, logger, memo, result.entries.back()->indexId);
  return result;
}

}  // namespace

size_t BlockReads() { return tls_block_reads; }

std::optional<Result> Read(const Argument& argument) {
  if (argument.limit < 1) return std::nullopt;
  // Inside a transaction the rows read may yet be rolled back: not kept.
  HistoryMemo uncommitted;
  HistoryMemo& memo =
      sqlite3_get_autocommit(argument.connection) != 0 ? Memo(argument) : uncommitted;
  if (TimeStamped(argument, memo)) return std::nullopt;
  LoggerBlocks& logger = Blocks(argument, memo);
  if (!logger.exact) return std::nullopt;
  for (const int blocks : kWindows) {
    if (std::optional<Result> result = ReadWindow(argument, logger, memo, blocks)) return result;
  }
  return std::nullopt;
}

}  // namespace comapi::ChartRecentValues
