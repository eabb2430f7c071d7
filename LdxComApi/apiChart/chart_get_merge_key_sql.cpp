/*
 * Builds one logger's merged time line from its recorded blocks and the chart list summary that
 * rests on it. MergeKeyQuery reads the block and channel rows ordered by block id then channel, or
 * takes the same rows from the caller, and checks that each block's rows agree. It then lays every
 * block over the pieces already placed so that older blocks keep the times they cover. Next it
 * cuts each piece to the window, dropping pieces left empty, and last it checks the finished list.
 * ChartGetMergeSerialsSql::Exec runs this per logger to narrow each summary row to the window.
 */
#include "LdxComApi/apiChart/chart_get_merge_key_sql.h"

#include <algorithm>
#include <optional>
#include <span>

#include "LdxComApi/apiChart/chart_non_regular_ch.h"
#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi {
namespace {

using ldx::Exception;
using Pieces = ChartGetMergeKeySql::Result;

using MergeRow = ChartGetMergeKeySql::Row;

// d rounded up to a multiple of `interval` (> 0).
int64_t RoundUp(int64_t d, int32_t interval) {
  // For d = 26 and interval 10 this gives 30; d = 30 stays 30 and d = 0 gives 0.
  return d % interval == 0 ? d : d + interval - d % interval;
}

// The product of the stored form, taken in 32 bits without overflow.
int64_t LastSample(int64_t first, int32_t count, int32_t interval) {
  // The last sample lies count − 1 intervals after the record's first; rec_first 1000, count 5 and
  // interval 60 give 1240. The product is cut to its low 32 bits, read as signed, before it is
  // added.
  const int64_t product = static_cast<int64_t>(count - 1) * interval;
  return first + static_cast<int32_t>(static_cast<uint32_t>(product));
}

// Holds the state of one merge. rows_ gathers the rows of the block being read, result_ is the
// caller's vector built in place, and irregular_ch_ keeps the first channel seen without an
// interval, for every later block and for the cut.
class MergeKeyQuery {
 public:
  MergeKeyQuery(const ChartGetMergeKeySql::Argument& argument, Pieces& result)
      : argument_(argument), result_(result) {}

  void run() {
    result_.clear();
    std::string sql =
        "SELECT idx.id, rec.ch, idx.first_data_time, idx.last_data_time, prior_index_id,"
        " division_reason_id, cp.interval, rec.count, rec.first_data_time"
        " FROM t_recdata_index AS idx, t_device AS logger, t_recdata AS rec, t_ch_property AS cp"
        " WHERE +idx.is_archived = 0 AND logger.serial = ?";
    // These optional clauses must stay in the same order as the binds in bind(), because
    // placeholders are numbered by position.
    if (argument_.first > 0) sql += " AND idx.last_data_time >= ?";
    if (argument_.last > 0) sql += " AND idx.first_data_time <= ?";
    if (argument_.indexIdBound > 0) sql += " AND idx.id <= ?";
    if (argument_.indexIdFrom > 0) sql += " AND idx.id >= ?";
    if (argument_.blocksEndingFrom > 0) sql += " AND idx.last_data_time >= ?";
    sql +=
        " AND idx.device_id = logger.id AND rec.index_id = idx.id AND rec.ch_property_id = cp.id"
        " ORDER BY idx.id ASC, rec.ch ASC;";
    ldx::Database::SelectQuery query;
    query.sql = sql.c_str();
    query.reuse = true;
    query.binder = [this](sqlite3_stmt* stmt) { bind(stmt); };
    query.onRow = [this](sqlite3_stmt* stmt) {
      MergeRow row;
      row.block = sqlite3_column_int(stmt, 0);
      // Channels are stored from 1 and kept here from 0; cut() adds the 1 back when it reads the
      // irregular record.
      row.ch = sqlite3_column_int(stmt, 1) - 1;
      row.first = sqlite3_column_int64(stmt, 2);
      row.last = sqlite3_column_int64(stmt, 3);
      row.prior = sqlite3_column_int(stmt, 4);
      row.reason = sqlite3_column_int(stmt, 5);
      row.interval = sqlite3_column_int(stmt, 6);
      row.count = sqlite3_column_int(stmt, 7);
      row.rec_first = sqlite3_column_int64(stmt, 8);
      onRow(row);
    };
    ldx::Database::ExecSelect(query, argument_.connection, argument_.cancel);
    // The last block is still open in rows_ after the select, so finish() must run even when the
    // select ended normally.
    finish();
  }

  // The rows must already be filtered and ordered as the statement would return them. The cut can
  // still read an irregular channel's record through argument_.connection.
  void run(std::span<const MergeRow> rows) {
    result_.clear();
    for (const MergeRow& row : rows) onRow(row);
    finish();
  }

 private:
  void bind(sqlite3_stmt* stmt) {
    sqlite3* db = argument_.connection;
    const std::string serial = ldx::Database::SerialText(argument_.serial);
    // k moves forward only for clauses that run() appended, which keeps each value on its own
    // placeholder.
    int k = 1;
    int rc = sqlite3_bind_text(stmt, k++, serial.c_str(), -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202400, 0, rc);
    if (argument_.first > 0) {
      rc = sqlite3_bind_int64(stmt, k++, argument_.first);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202401, 0, rc);
    }
    if (argument_.last > 0) {
      rc = sqlite3_bind_int64(stmt, k++, argument_.last);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202402, 0, rc);
    }
    if (argument_.indexIdBound > 0) {
      rc = sqlite3_bind_int(stmt, k++, argument_.indexIdBound);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202403, 0, rc);
    }
    if (argument_.indexIdFrom > 0) {
      rc = sqlite3_bind_int(stmt, k++, argument_.indexIdFrom);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202403, 0, rc);
    }
    if (argument_.blocksEndingFrom > 0) {
      rc = sqlite3_bind_int64(stmt, k++, argument_.blocksEndingFrom);
      if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202403, 0, rc);
    }
  }

  void finish() {
    // Closes the last block, then cuts to the window, then validates. validate() relies on the
    // continued flags that cut() repairs.
    if (!rows_.empty()) finishBlock();
    cut();
    validate();
  }

  void onRow(MergeRow row) {
    // From the channel's own record: a delete that cuts a block moves the
    // block's first time to its earliest kept sample, which may be an
    // earlier time-stamped one; the regular records keep their own first
    // times, equal to the block's in a block never cut.
    row.last_sample =
        row.interval != 0 ? LastSample(row.rec_first, row.count, row.interval) : row.last;
    if (row.reason < 0 || row.reason > 4) throw Exception(202404, 0);
    if (row.interval == 0 && !irregular_ch_) irregular_ch_ = row.ch;
    // A new block id closes the previous block before this row is stored.
    if (!rows_.empty() && rows_.front().block != row.block) finishBlock();
    rows_.push_back(row);
  }

  // Checks that every channel row of the block agrees with its lowest channel. Only that first row
  // is merged, so add() throws if that first row has no interval.
  void finishBlock() {
    const MergeRow& r = rows_.front();
    for (size_t i = 1; i < rows_.size(); ++i) {
      const MergeRow& row = rows_[i];
      if (row.block != r.block) throw Exception(202410, r.block);
      if (row.first != r.first) throw Exception(202411, r.block);
      if (row.prior != r.prior) throw Exception(202413, r.block);
      if (row.reason != r.reason) throw Exception(202414, r.block);
      if (row.interval != 0) {
        if (row.last_sample != r.last_sample) throw Exception(202412, r.block);
        if (row.interval != r.interval) throw Exception(202415, r.block);
      } else if (r.last_sample > row.last) {
        throw Exception(202416, r.block);
      }
    }
    add(r);
    rows_.clear();
  }

  // Creates a piece with id, channel, interval and flag; the caller sets its times and chain
  // flags.
  std::shared_ptr<ChartValueIndex> piece(const MergeRow& r, bool continued) const {
    auto q = std::make_shared<ChartValueIndex>();
    if (r.block < 1) throw Exception(204200, 0);
    if (r.ch < 0) throw Exception(204201, 0);
    if (r.interval < 0) throw Exception(204204, 0);
    q->indexId = r.block;
    q->ch = r.ch;
    q->interval = r.interval;
    q->continued = continued;
    return q;
  }

  // Does a block after `previous` start a new chain?
  static bool StartsChain(const MergeRow& r, const ChartValueIndex& previous) {
    // Reasons 1 and 4 always join the previous piece. Otherwise a gap of 2 or more starts a chain:
    // a previous last sample of 100 joins a first of 101 but not 102.
    if (r.reason == 1 || r.reason == 4) return false;
    return r.first - previous.lastSample >= 2;
  }

  // Fits one block into the sorted, non-overlapping pieces. It walks from the first piece that
  // starts at or after the block's first time. It inserts a piece of the block into each gap
  // before a chain-starting piece, or at the end. Each inserted piece is trimmed on the block's
  // own grid so that it does not overlap its neighbours.
  void add(const MergeRow& r) {
    if (r.interval < 1) throw Exception(202420, 0);
    if (result_.empty()) {
      auto q = piece(r, false);
      if (r.first < 0) throw Exception(204202, 0);
      if (r.last < 0) throw Exception(204203, 0);
      q->first = r.first;
      q->last = r.last;
      q->chainStart = q->chainEnd = true;
      q->lastSample = r.last_sample;
      result_.push_back(q);
      return;
    }
    if (r.first < 0) throw Exception(204202, 0);
    // p is the index of the first piece whose first time is not earlier than r.first. The pieces
    // stay sorted by first, so a binary search works.
    size_t p = static_cast<size_t>(
        std::partition_point(result_.begin(), result_.end(),
                             [&](const auto& piece) { return piece->first < r.first; }) -
        result_.begin());
    int n = 0;
    while (true) {
      // A non-chain-start piece at p has no gap before it, so the block gets no room there.
      if (p == result_.size() || result_[p]->chainStart) {
        // Only the block's first inserted piece is not continued; n counts the pieces already
        // inserted.
        auto q = piece(r, n != 0);
        if (p == 0) {
          q->first = r.first;
          q->chainStart = true;
        } else {
          ChartValueIndex& previous = *result_[p - 1];
          if (previous.lastSample < r.first) {
            q->first = r.first;
            q->chainStart = previous.chainEnd = StartsChain(r, previous);
          } else {
            // The start moves past the previous piece on r's grid: r.first 100, interval 10 and
            // previous last sample 125 give d = 26, rounded to 30, so the start is 130.
            const int64_t d = static_cast<int32_t>(previous.lastSample - r.first + 1);
            if (d <= 0) throw Exception(202422, 0);
            q->first = r.first + RoundUp(d, r.interval);
            q->chainStart = previous.chainEnd = false;
          }
          if (q->first < 0) throw Exception(204202, 0);
        }
        if (p == result_.size()) {
          q->last = r.last;
          q->lastSample = r.last_sample;
          q->chainEnd = true;
        } else {
          ChartValueIndex& next = *result_[p];
          // A last sample exactly one before next.first keeps the chain joined; a larger gap ends
          // it.
          if (r.last_sample < next.first) {
            q->last = r.last;
            q->lastSample = r.last_sample;
            q->chainEnd = next.chainStart = r.last_sample + 1 < next.first;
          } else {
            const int64_t d = static_cast<int32_t>(r.last_sample - next.first + 1);
            if (d <= 0) throw Exception(202424, 0);
            // The end is pulled back on r's grid: last sample 200, next.first 175 and interval 10
            // give d = 26, rounded to 30, so the end is 170.
            q->lastSample = r.last_sample - RoundUp(d, r.interval);
            q->last = r.last;
            q->chainEnd = next.chainStart = false;
          }
          if (q->last < 0) throw Exception(204203, 0);
        }
        // A gap too small for one sample on r's grid adds nothing, and n then stays unchanged.
        if (q->first <= q->lastSample) {
          result_.insert(result_.begin() + static_cast<std::ptrdiff_t>(p), q);
          ++p;
          ++n;
        }
      }
      // The walk stops once a placed piece reaches past r's end. Otherwise it moves over that
      // piece to the next gap.
      if (p == result_.size() || r.last_sample <= result_[p]->lastSample) return;
      ++p;
    }
  }

  // Cuts each piece to the window on its own grid and widens the result with the irregular
  // channel's times in the window. It then removes pieces left empty.
  void cut() {
    const int64_t f = argument_.first;
    const int64_t l = argument_.last;
    for (size_t i = 0; i < result_.size();) {
      ChartValueIndex& q = *result_[i];
      std::optional<std::pair<int64_t, int64_t>> regular;
      int64_t start = q.first;
      int64_t end = q.lastSample;
      if (f != 0 && f >= q.first) {
        const int64_t d = static_cast<int32_t>(f - q.first);
        if (d < 0) throw Exception(202440, 0);
        if (q.interval < 1) throw Exception(202441, 0);
        // A window start of 1005 on a piece from 1000 with interval 10 gives d = 5, rounded to 10,
        // so the start is 1010.
        start = q.first + RoundUp(d, q.interval);
      }
      if (l != 0 && l <= q.lastSample) {
        if (q.interval < 1) throw Exception(202443, 0);
        // When an irregular channel exists, the end is first snapped down onto the piece's grid.
        if (irregular_ch_) end -= (end - q.first) % q.interval;
        const int64_t d = std::max<int64_t>(0, static_cast<int32_t>(end - l));
        // A piece from 1000 to 1100 with interval 10 and a window end of 1055 gives d = 45,
        // rounded to 50, so the end is 1050.
        end -= RoundUp(d, q.interval);
      }
      if (start <= end) regular = std::make_pair(start, std::max<int64_t>(end, 0));

      std::shared_ptr<std::pair<int64_t, int64_t>> irregular;
      // The irregular record is read only when a window is set; a missing upper bound becomes
      // INT64_MAX.
      if (irregular_ch_ && (f != 0 || l != 0)) {
        const ChartNonRegularCh::Record record = ChartNonRegularCh::getRecord(
            {argument_.connection, argument_.cancel, 202445}, q.indexId, *irregular_ch_ + 1);
        irregular = ChartNonRegularCh::getTimeRange(record, f, l != 0 ? l : INT64_MAX, 202446);
      }

      if (!regular && !irregular) {
        // With nothing in the window, first is moved past last so that the piece reads as empty.
        q.first = q.last + 1;
        if (q.first < 0) throw Exception(204202, 0);
      } else {
        int64_t s = regular ? regular->first : irregular->first;
        int64_t e = regular ? regular->second : irregular->second;
        if (regular && irregular) {
          s = std::min(s, irregular->first);
          e = std::max(e, irregular->second);
        }
        if (s < 0) throw Exception(204202, 0);
        if (e < 0) throw Exception(204203, 0);
        q.first = s;
        q.last = e;
        // With only irregular times, the regular part is reduced to the single time s.
        q.lastSample = regular ? regular->second : s;
      }

      if (q.first > q.lastSample) {
        const int32_t block = q.indexId;
        result_.erase(result_.begin() + static_cast<std::ptrdiff_t>(i));
        // Removing a block's first piece passes that role to its next piece, which must have been
        // continued and now is not.
        for (size_t j = i; j < result_.size(); ++j) {
          if (result_[j]->indexId != block) continue;
          if (!result_[j]->continued) throw Exception(202405, 0);
          result_[j]->continued = false;
          break;
        }
        continue;
      }
      ++i;
    }
  }

  void validate() const {
    // serial 0 throws even when there are no pieces.
    if (argument_.serial == 0) throw Exception(202430, 0);
    if (result_.empty()) return;
    const ChartValueIndex& head = *result_.front();
    if (head.indexId < 0) throw Exception(204210, 0);
    if (head.ch < 0) throw Exception(204211, 0);
    if (head.first < 0) throw Exception(204212, 0);
    if (head.last < 0) throw Exception(204213, 0);
    if (head.interval < 0) throw Exception(204214, 0);
    if (head.first > head.last) throw Exception(204215, 0);
    for (size_t i = 1; i < result_.size(); ++i) {
      const ChartValueIndex& q = *result_[i];
      const ChartValueIndex& previous = *result_[i - 1];
      // Each piece carries its block's lowest channel, so all pieces share one channel.
      if (q.ch != previous.ch) throw Exception(202436, q.indexId);
      if (q.continued && q.chainStart != previous.chainEnd) throw Exception(202438, q.indexId);
    }
    // The k-th piece of a block, in time order, is continued exactly when k > 0.
    std::vector<std::shared_ptr<ChartValueIndex>> by_block(result_.begin(), result_.end());
    // A stable sort keeps each block's pieces in time order, so the first of each block comes
    // first.
    std::stable_sort(by_block.begin(), by_block.end(),
                     [](const auto& a, const auto& b) { return a->indexId < b->indexId; });
    for (size_t i = 0; i < by_block.size(); ++i) {
      const bool later = i > 0 && by_block[i - 1]->indexId == by_block[i]->indexId;
      if (by_block[i]->continued != later) throw Exception(202435, by_block[i]->indexId);
    }
  }

  const ChartGetMergeKeySql::Argument& argument_;
  Pieces& result_;
  std::vector<MergeRow> rows_;  // of the block being read
  std::optional<int32_t> irregular_ch_;
};

}  // namespace

void ChartGetMergeKeySql::Exec(const Argument& argument, Result& result) {
  // Reads the rows and merges them.
  MergeKeyQuery(argument, result).run();
}

void ChartGetMergeKeySql::Merge(const Argument& argument, std::span<const Row> rows,
                                Result& result) {
  // Merges rows the caller has already read.
  MergeKeyQuery(argument, result).run(rows);
}

namespace ChartGetMergeSerialsSql {

// Reads one summary per logger: the inner select takes each device's earliest first time, latest
// last time and newest block. The outer join gives that newest block's name, model and time
// difference.
void Exec(const Argument& argument, std::vector<ChartSummaryRow>& result) {
  std::string sql =
      "SELECT serial, first, last, lp.name, lp.model, lp.time_diff FROM ("
      " SELECT logger.serial AS serial, MIN(idx.first_data_time) AS first,"
      " MAX(idx.last_data_time) AS last, MAX(idx.id) AS newest_recdata_index"
      " FROM t_recdata_index AS idx, t_device AS logger"
      " WHERE idx.is_archived = 0 AND idx.device_id = logger.id";
  if (!argument.serials.empty()) {
    sql += " AND logger.serial IN (";
    // One placeholder is added per requested serial; the binder fills them in the same order.
    for (size_t i = 0; i < argument.serials.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
  }
  sql +=
      " GROUP BY idx.device_id ORDER BY logger.serial ASC)"
      ", t_recdata_index AS idx2, t_device_property AS lp"
      " WHERE idx2.id = newest_recdata_index AND idx2.device_property_id = lp.id;";
  std::vector<ChartSummaryRow> rows;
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
    ChartSummaryRow row;
    const unsigned char* serial = sqlite3_column_text(stmt, 0);
    row.serial = ldx::Database::SerialFromText(
        serial != nullptr ? reinterpret_cast<const char*>(serial) : "");
    row.first = sqlite3_column_int64(stmt, 1);
    row.last = sqlite3_column_int64(stmt, 2);
    const unsigned char* name = sqlite3_column_text(stmt, 3);
    const unsigned char* model = sqlite3_column_text(stmt, 4);
    row.name = name != nullptr ? reinterpret_cast<const char*>(name) : "";
    row.model = model != nullptr ? reinterpret_cast<const char*>(model) : "";
    // The stored time difference times 60 gives the seconds the row keeps, for example 540 becomes
    // 32400.
    row.timeDiff = sqlite3_column_int(stmt, 5) * 60;
    rows.push_back(std::move(row));
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);

  result.clear();
  // Without a window the unwindowed summaries are returned as read.
  if (argument.first == 0 && argument.last == 0) {
    result = std::move(rows);
    return;
  }
  for (ChartSummaryRow& row : rows) {
    ChartGetMergeKeySql::Argument merge;
    merge.connection = argument.connection;
    merge.cancel = argument.cancel;
    merge.serial = row.serial;
    merge.first = argument.first;
    merge.last = argument.last;
    if (!argument.isUtc) {
      // Local bounds become UTC by subtracting the logger's difference: a local bound of 1000 with
      // 32400 becomes -31400.
      if (merge.first != 0) merge.first -= row.timeDiff;
      if (merge.last != 0) merge.last -= row.timeDiff;
    }
    ChartGetMergeKeySql::Result pieces;
    ChartGetMergeKeySql::Exec(merge, pieces);
    // A logger with no piece in the window is left out. The others keep the earliest start and the
    // latest end of their pieces.
    if (pieces.empty()) continue;
    row.first = pieces.front()->first;
    row.last = pieces.front()->last;
    for (const auto& piece : pieces) {
      row.first = std::min(row.first, piece->first);
      row.last = std::max(row.last, piece->last);
    }
    result.push_back(std::move(row));
  }
}

}  // namespace ChartGetMergeSerialsSql
}  // namespace comapi
