/*
 * Builds the continuation keys of one logger from its stored blocks, and of every logger that has
 * blocks. DataKeysQuery reads each non-archived block and channel record of the serial in block
 * order. It gathers one block's channel rows, checks that they agree, and either chains the block
 * onto the last key or opens a new key. cut then narrows each key to the window, using the sample
 * grid for regular channels and the stored samples of the irregular channel, and drops keys left
 * empty. Each remaining key is passed through ChartDataKey::check.
 */
#include "LdxComApi/apiChart/chart_get_data_keys_sql.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "LdxComApi/apiChart/chart_non_regular_ch.h"
#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi {
namespace {

using ldx::Exception;
using Key = ChartGetDataKeysSql::Key;

// One block and channel of the key statement.
struct BlockRow {
  int32_t block = 0;
  int32_t ch = 0;  // zero-based
  // first and last are the block's times from the index. rec_first belongs to this channel's own
  // record and is used only for a regular channel's last sample.
  int64_t first = 0;      // the block's
  int64_t rec_first = 0;  // the channel's own record's
  int64_t last = 0;
  int32_t prior = 0;
  int32_t reason = 0;
  int32_t interval = 0;
  std::string model;
  std::string name;
  int32_t time_diff = 0;  // seconds
  int32_t count = 0;
};

// Rounds d up to a multiple of interval; callers make sure interval is at least 1. With interval
// 10, d 25 gives 30 and d 30 stays 30.
int64_t RoundUp(int64_t d, int32_t interval) {
  return d % interval == 0 ? d : d + interval - d % interval;
}

std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

class DataKeysQuery {
 public:
  // Holds references to the argument and the result, so it must not outlive either. run is called
  // once per object.
  DataKeysQuery(const ChartGetDataKeysSql::Argument& argument, std::vector<Key>& result)
      : argument_(argument), result_(result) {}

  void run() {
    result_.clear();
    const char* shift = argument_.isUtc ? "" : " + lp.time_diff * 60";
    std::string sql =
        "SELECT idx.id, rec.ch, idx.first_data_time, idx.last_data_time, prior_index_id,"
        " division_reason_id, cp.interval, lp.model, lp.name, lp.time_diff, rec.count,"
        " rec.first_data_time"
        " FROM t_recdata_index AS idx, t_device AS logger, t_device_property AS lp,"
        " t_ch_property AS cp, t_recdata AS rec"
        " WHERE idx.is_archived = 0 AND logger.serial = ?";
    // Unlike the current-value list, these bounds are inclusive, so a block that touches a bound
    // is kept. A local bound is compared with the block time shifted by the logger's time
    // difference.
    if (argument_.first > 0) sql += std::string(" AND (idx.last_data_time") + shift + ") >= ?";
    if (argument_.last > 0) sql += std::string(" AND (idx.first_data_time") + shift + ") <= ?";
    sql +=
        " AND idx.device_id = logger.id AND idx.device_property_id = lp.id"
        " AND idx.id = rec.index_id AND rec.ch_property_id = cp.id"
        " ORDER BY idx.id ASC, rec.ch ASC;";
    ldx::Database::SelectQuery query;
    query.sql = sql.c_str();
    query.binder = [this](sqlite3_stmt* stmt) { bind(stmt); };
    query.onRow = [this](sqlite3_stmt* stmt) { onRow(stmt); };
    ldx::Database::ExecSelect(query, argument_.connection, argument_.cancel);
    // finishBlock runs only when a new block id appears, so the last block is flushed here, before
    // cut and the checks.
    if (!rows_.empty()) finishBlock();
    cut();
    for (const Key& key : result_) {
      ChartDataKey::check(key);
      // Every key must carry the same serial as the first key.
      if (key.serial != result_.front().serial) throw Exception(202360, 0);
    }
  }

 private:
  void bind(sqlite3_stmt* stmt) {
    sqlite3* db = argument_.connection;
    const std::string serial = ldx::Database::SerialText(argument_.serial);
    int k = 1;
    int rc = sqlite3_bind_text(stmt, k++, serial.c_str(), -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202300, 0, rc);
    if (argument_.first > 0) {
      rc = sqlite3_bind_int64(stmt, k++, argument_.first);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202301, 0, rc);
    }
    if (argument_.last > 0) {
      rc = sqlite3_bind_int64(stmt, k++, argument_.last);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202302, 0, rc);
    }
  }

  void onRow(sqlite3_stmt* stmt) {
    BlockRow row;
    row.block = sqlite3_column_int(stmt, 0);
    row.ch = sqlite3_column_int(stmt, 1) - 1;
    row.first = sqlite3_column_int64(stmt, 2);
    row.last = sqlite3_column_int64(stmt, 3);
    row.prior = sqlite3_column_int(stmt, 4);
    row.reason = sqlite3_column_int(stmt, 5);
    row.interval = sqlite3_column_int(stmt, 6);
    row.model = Text(stmt, 7);
    row.name = Text(stmt, 8);
    row.time_diff = sqlite3_column_int(stmt, 9) * 60;
    row.count = sqlite3_column_int(stmt, 10);
    row.rec_first = sqlite3_column_int64(stmt, 11);
    if (row.reason < 0 || row.reason > 4) throw Exception(202305, 0);
    // Remembers the zero-based channel of the first row seen with interval 0, across all blocks;
    // cut reads irregular samples from it.
    if (row.interval == 0 && !irregular_ch_) irregular_ch_ = row.ch;
    // A change of block id finishes the previous block before the new row is stored, so rows_ only
    // ever holds one block.
    if (!rows_.empty() && rows_.front().block != row.block) finishBlock();
    rows_.push_back(std::move(row));
  }

  void finishBlock() {
    const BlockRow& r = rows_.front();
    // Every row of a block must share the block id, times, prior and reason. The interval must
    // match the first row's unless it is 0, so an irregular channel may sit beside regular ones.
    // The entry takes the first row's channel and interval.
    for (size_t i = 1; i < rows_.size(); ++i) {
      const BlockRow& row = rows_[i];
      if (row.block != r.block) throw Exception(202310, r.block);
      if (row.first != r.first) throw Exception(202311, r.block);
      if (row.last != r.last) throw Exception(202312, r.block);
      if (row.prior != r.prior) throw Exception(202313, r.block);
      if (row.reason != r.reason) throw Exception(202314, r.block);
      if (row.interval != 0 && row.interval != r.interval) throw Exception(202415, r.block);
    }
    chain(r);
    rows_.clear();
  }

  // Checks the row's values and then fills the entry; the chain flags are chosen by the caller.
  static ChartValueIndex Entry(const BlockRow& r, bool chain_start, bool chain_end) {
    ChartValueIndex entry;
    if (r.block < 1) throw Exception(204200, 0);
    if (r.ch < 0) throw Exception(204201, 0);
    if (r.first < 0) throw Exception(204202, 0);
    if (r.last < 0) throw Exception(204203, 0);
    if (r.interval < 0) throw Exception(204204, 0);
    entry.indexId = r.block;
    entry.ch = r.ch;
    entry.first = r.first;
    entry.last = r.last;
    entry.interval = r.interval;
    entry.chainStart = chain_start;
    entry.chainEnd = chain_end;
    // The stored form's product is 32 bits wide; kept so without overflow.
    // A regular channel counts from its own record's first time: a delete
    // that cuts a block may move the block's first time to an earlier
    // time-stamped sample.
    const int64_t product = static_cast<int64_t>(r.count - 1) * r.interval;
    entry.lastSample = (r.interval != 0 ? r.rec_first : r.first) +
                       static_cast<int32_t>(static_cast<uint32_t>(product));
    return entry;
  }

  void chain(const BlockRow& r) {
    if (!result_.empty()) {
      ChartValueIndex& previous = result_.back().entries.back();
      // A block joins the current key only when its prior id is the last entry's id. With reason 1
      // the joint is open on both sides. With reason 3, when mergePrimitive is not set, the joint
      // is closed, and the previous end must already be closed.
      if (previous.indexId == r.prior) {
        if (r.reason == 1) {
          previous.chainEnd = false;
          result_.back().entries.push_back(Entry(r, false, true));
          return;
        }
        if (r.reason == 3 && !argument_.mergePrimitive) {
          if (!previous.chainEnd) throw Exception(202353, 0);
          result_.back().entries.push_back(Entry(r, true, true));
          return;
        }
      }
      // Otherwise a new key opens. If a key already exists, the new block must have the same
      // channel as the previous block, and the previous block's end must be closed.
      if (previous.ch != r.ch) throw Exception(202330, 0);
      if (!previous.chainEnd) throw Exception(202331, 0);
    }
    // The new key takes its name, model and time difference from this block.
    Key key;
    key.serial = argument_.serial;
    key.name = r.name;
    key.model = r.model;
    key.timeDiff = r.time_diff;
    key.entries.push_back(Entry(r, true, true));
    result_.push_back(std::move(key));
  }

  // The first and last sample of the irregular channel of `block` in the
  // window, or null.
  std::shared_ptr<std::pair<int64_t, int64_t>> irregularRange(int32_t block, int64_t f,
                                                              int64_t l) const {
    // The channel is passed 1-based again. A last bound of 0 (no bound) becomes INT64_MAX so that
    // the range stays open.
    const ChartNonRegularCh::Record record = ChartNonRegularCh::getRecord(
        {argument_.connection, argument_.cancel, 202320}, block, *irregular_ch_ + 1);
    return ChartNonRegularCh::getTimeRange(record, f, l != 0 ? l : INT64_MAX, 202320);
  }

  void cut() {
    for (size_t i = 0; i < result_.size();) {
      Key& key = result_[i];
      ChartValueIndex& head = key.entries.front();
      ChartValueIndex& tail = key.entries.back();
      int64_t f = argument_.first;
      int64_t l = argument_.last;
      if (!argument_.isUtc) {
        // Local bounds become UTC by subtracting the key's time difference: 36000 with a
        // difference of 32400 becomes 3600. Only nonzero bounds are shifted, so 0 still means no
        // bound.
        if (f != 0) f -= key.timeDiff;
        if (l != 0) l -= key.timeDiff;
      }

      int64_t start = head.first;
      int64_t end = tail.lastSample;
      if (f != 0 && start < f) {
        const int64_t d = static_cast<int32_t>(f - start);
        if (d < 1) throw Exception(202320, 0);
        if (head.interval < 1) throw Exception(202321, 0);
        // Start moves to the first grid point at or after f. With head.first 1000, interval 60 and
        // f 1130, d is 130, which rounds to 180, giving 1180.
        start += RoundUp(d, head.interval);
      }
      if (l != 0 && l < end) {
        if (tail.interval < 1) throw Exception(202323, 0);
        const int64_t d = std::max<int64_t>(0, static_cast<int32_t>(end - l));
        // End moves back to a grid point at or before l, counted from lastSample. With end 2000,
        // interval 60 and l 1950, d is 50, which rounds to 60, giving 1940.
        end -= RoundUp(d, tail.interval);
      }
      std::optional<std::pair<int64_t, int64_t>> regular;
      // If the window leaves no regular sample, regular stays empty; its end is never below 0.
      if (start <= end) regular = std::make_pair(start, std::max<int64_t>(end, 0));

      std::optional<std::pair<int64_t, int64_t>> irregular;
      // Irregular samples are read only when a bound is set. The head block gives the range, and
      // for a key of several blocks the tail block's range extends its end, starting from
      // head.first when the head had no samples in the window.
      if (irregular_ch_ && (f != 0 || l != 0)) {
        if (auto range = irregularRange(head.indexId, f, l)) irregular = *range;
        if (key.entries.size() > 1) {
          if (auto range = irregularRange(tail.indexId, f, l)) {
            irregular = std::make_pair(irregular ? irregular->first : head.first, range->second);
          }
        }
      }

      // With no range at all, head.first is moved past tail.last so that the key is treated as
      // empty below.
      if (!regular && !irregular) {
        head.first = tail.last + 1;
        if (head.first < 0) throw Exception(204202, 0);
      } else {
        int64_t s = regular ? regular->first : irregular->first;
        int64_t e = regular ? regular->second : irregular->second;
        // When both kinds of channel have samples, the key covers the union of the two ranges.
        if (regular && irregular) {
          s = std::min(s, irregular->first);
          e = std::max(e, irregular->second);
        }
        if (s < 0) throw Exception(204202, 0);
        if (e < 0) throw Exception(204203, 0);
        head.first = s;
        tail.last = e;
      }
      // A single-block key left empty is erased and i is not advanced; an emptied key of several
      // blocks throws 202308.
      if (head.first > tail.last) {
        if (key.entries.size() > 1) throw Exception(202308, 0);
        result_.erase(result_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
    }
  }

  const ChartGetDataKeysSql::Argument& argument_;
  std::vector<Key>& result_;
  std::vector<BlockRow> rows_;  // of the block being read
  std::optional<int32_t> irregular_ch_;
};

}  // namespace

namespace ChartGetDataKeysSql {

void Exec(const Argument& argument, std::vector<Key>& result) {
  DataKeysQuery(argument, result).run();
}

}  // namespace ChartGetDataKeysSql

namespace ChartGetDataSerialsSql {

// Lists each logger that has at least one non-archived block, in ascending serial, limited to the
// given serials when there are any. The key query then runs once for each serial.
void Exec(const Argument& argument, Result& result) {
  std::string sql =
      "SELECT logger.serial FROM t_recdata_index AS idx, t_device AS logger"
      " WHERE idx.is_archived = 0 AND idx.device_id = logger.id";
  if (!argument.serials.empty()) {
    sql += " AND logger.serial IN (";
    for (size_t i = 0; i < argument.serials.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
  }
  sql += " GROUP BY idx.device_id ORDER BY logger.serial ASC;";
  std::vector<uint32_t> found;
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.binder = [&](sqlite3_stmt* stmt) {
    for (size_t i = 0; i < argument.serials.size(); ++i) {
      const std::string text = ldx::Database::SerialText(argument.serials[i]);
      const int rc =
          sqlite3_bind_text(stmt, static_cast<int>(i + 1), text.c_str(), -1, SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(argument.connection, 1290, 0, rc);
    }
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    found.push_back(ldx::Database::SerialFromText(Text(stmt, 0)));
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);

  result.clear();
  for (const uint32_t serial : found) {
    std::vector<ChartGetDataKeysSql::Key> keys;
    ChartGetDataKeysSql::Exec({argument.connection, argument.cancel, serial, argument.first,
                               argument.last, argument.isUtc, argument.mergePrimitive},
                              keys);
    // A serial whose keys were all cut away by the window is left out of the result.
    if (!keys.empty()) result.emplace(serial, std::move(keys));
  }
}

}  // namespace ChartGetDataSerialsSql
}  // namespace comapi
