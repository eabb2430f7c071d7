/*
 * Turns the listed blocks' stored channel blobs into per-channel records for the chart value
 * answer. ValuesQuery splits the entries into groups of distinct blocks and cuts them into chunks
 * that are read newest first. It feeds each row through makeSpan into its channel, prepending
 * older samples until the channel's limit or its first time is reached. Reading stops early once
 * every channel is full and the older chunks hold no new channel. finish then raises all channels
 * to one common first time and drops what lies before it, while StoredRows separately lists each
 * block's rows by size only.
 */
#include "LdxComApi/apiChart/chart_get_values_sql.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <string>

#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/measure_command.h"

namespace comapi::ChartGetValuesSql {
namespace {

using ldx::Exception;
using Entries = std::vector<std::shared_ptr<ChartValueIndex>>;

// Rounds up on a positive remainder: d 35 with interval 10 gives 4, and d 30 gives 3. It is called
// only where entry.first lies after row.first, so d is positive.
int64_t CeilDiv(int64_t d, int32_t interval) { return d / interval + (d % interval > 0 ? 1 : 0); }

// State of one request: run is called once, and onRow, allFull and finish all work on
// result_.channels. common_from_ carries the first time that every channel is cut to while
// reading.
class ValuesQuery {
 public:
  ValuesQuery(const Argument& argument, Result& result) : argument_(argument), result_(result) {}

  void run() {
    // With a limit below 1 every new channel would count as full at once, so the request is
    // refused before any read.
    if (argument_.limit < 1) throw Exception(202610, 0);
    result_.channels.clear();
    // Pieces of one block (cut by the merge) go to different groups, so
    // each statement names every block once.
    std::vector<Entries> groups(1);
    // Ids already in the current group; a repeated id starts a new group, so blocks 5, 6, 6, 7
    // give the groups {5, 6} and {6, 7}.
    std::set<int32_t> in_group;
    for (const auto& entry : argument_.entries) {
      if (in_group.contains(entry->indexId)) {
        groups.emplace_back();
        in_group.clear();
      }
      in_group.insert(entry->indexId);
      groups.back().push_back(entry);
    }
    // Blocks are read newest first a few at a time, so that a page costs
    // what it shows, not the history behind it. Reading stops only where the
    // rest could change nothing: every channel is full and no older block
    // holds a channel the answer does not have yet.
    std::vector<Entries> chunks;
    // Chunks are cut from the end of the newest group backwards. A group of 5 entries with
    // chunkBlocks 2 yields [3,5), [1,3) and [0,1), so chunks[0] holds the newest blocks. A
    // chunkBlocks of 0 counts as 1.
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
      for (size_t end = group->size(); end > 0;) {
        const size_t chunk = std::max<size_t>(argument_.chunkBlocks, 1);
        const size_t begin = end > chunk ? end - chunk : 0;
        chunks.emplace_back(group->begin() + static_cast<std::ptrdiff_t>(begin),
                            group->begin() + static_cast<std::ptrdiff_t>(end));
        end = begin;
      }
    }
    // Called once with every entry, including those the early stop will skip.
    if (argument_.beforeRead) argument_.beforeRead(argument_.entries);
    for (size_t i = 0; i < chunks.size(); ++i) {
      // The first chunk is always read. A later chunk is skipped, along with every chunk after it,
      // only when it could add neither samples nor channels.
      if (i > 0 && allFull() && !olderChannelsWiden(chunks, i)) break;
      readGroup(chunks[i]);
    }
    // Also true when the loop stopped early, because it stops only while allFull holds.
    result_.complete = allFull();
    finish();
  }

 private:
  void readGroup(const Entries& group) {
    // The caller's rows replace the statement, and the group is walked from its last entry so that
    // blocks arrive newest first, in the same order the SQL path gives.
    if (argument_.blockRows) {
      // Newest first, as the statement orders them.
      for (size_t i = group.size(); i-- > 0;) {
        argument_.blockRows(group[i]->indexId, [&](const Row& row) { onRow(*group[i], row); });
      }
      return;
    }
    std::string ids;
    // Ranks each block by its distance from the end of the group, so the newest block sorts first:
    // of three ids, the last gets 0 and the first gets 2.
    std::string order = "CASE idx.id";
    for (size_t i = 0; i < group.size(); ++i) {
      ids += i == 0 ? "?" : ",?";
      order += " WHEN ? THEN " + std::to_string(group.size() - 1 - i);
    }
    order += " END";
    std::string sql =
        "SELECT idx.id, rec.ch, cp.type, cp.interval, rec.first_data_time, rec.last_data_time,"
        " rec.record, rec.last_data_id FROM t_recdata_index AS idx, t_ch_property AS cp,"
        " t_recdata AS rec WHERE idx.id IN (" +
        ids + ")";
    // The time conditions are added only when a bound is set, and the binder must bind the same
    // parameters in the same order.
    if (argument_.first > 0) sql += " AND idx.last_data_time >= ?";
    if (argument_.last > 0) sql += " AND idx.first_data_time <= ?";
    sql +=
        " AND idx.is_archived = 0 AND rec.ch_property_id = cp.id AND rec.index_id = idx.id"
        " ORDER BY " +
        order + ", rec.ch ASC;";
    // Rows come newest block first, so the matching entry position only moves down from the newest
    // entry.
    size_t current = group.size() - 1;
    ldx::Database::SelectQuery query;
    query.sql = sql.c_str();
    query.reuse = true;
    // Binds in the order the placeholders appear in the text: the IN ids, then first and last when
    // set, then the same ids again for the CASE in ORDER BY.
    query.binder = [&](sqlite3_stmt* stmt) {
      sqlite3* db = argument_.connection;
      int k = 1;
      for (const auto& entry : group) {
        const int rc = sqlite3_bind_int(stmt, k++, entry->indexId);
        if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 1290, 0, rc);
      }
      if (argument_.first > 0) {
        const int rc = sqlite3_bind_int64(stmt, k++, argument_.first);
        if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202611, 0, rc);
      }
      if (argument_.last > 0) {
        const int rc = sqlite3_bind_int64(stmt, k++, argument_.last);
        if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 202612, 0, rc);
      }
      for (const auto& entry : group) {
        const int rc = sqlite3_bind_int(stmt, k++, entry->indexId);
        if (rc != SQLITE_OK) ldx::Database::ThrowError(db, 1290, 0, rc);
      }
    };
    query.onRow = [&](sqlite3_stmt* stmt) {
      Row row;
      row.indexId = sqlite3_column_int(stmt, 0);
      // Stored channel numbers start at 1, while Row and result_.channels use zero-based
      // positions.
      row.ch = sqlite3_column_int(stmt, 1) - 1;
      row.type = sqlite3_column_int(stmt, 2);
      row.interval = sqlite3_column_int(stmt, 3);
      row.first = sqlite3_column_int64(stmt, 4);
      row.last = sqlite3_column_int64(stmt, 5);
      // SQLite keeps this pointer valid only while the row is current, so onRow must finish with
      // it before returning.
      row.blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 6));
      row.bytes = static_cast<size_t>(sqlite3_column_bytes(stmt, 6));
      row.lastDataId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 7));
      // Passes over entries whose block gave no rows; an id not found at or below the current
      // position throws 202613.
      while (row.indexId != group[current]->indexId) {
        if (current == 0) throw Exception(202613, 0);
        --current;
      }
      onRow(*group[current], row);
    };
    ldx::Database::ExecSelect(query, argument_.connection, argument_.cancel);
  }

  void onRow(const ChartValueIndex& entry, const Row& row) {
    // A stored channel number of 0 or below becomes negative here and is rejected.
    if (row.ch < 0) throw Exception(202620, 0);
    // Grows the list to reach the row's channel; slots in between stay null until a row arrives
    // for them.
    if (result_.channels.size() <= static_cast<size_t>(row.ch)) {
      result_.channels.resize(static_cast<size_t>(row.ch) + 1);
    }
    std::shared_ptr<ChartCh>& slot = result_.channels[static_cast<size_t>(row.ch)];
    if (slot == nullptr) {
      if (argument_.limit < 1) throw Exception(chart_error::kChannelLimitBelow1, 0);
      slot = std::make_shared<ChartCh>();
      slot->limit = argument_.limit;
    }
    ChartCh& ch = *slot;
    // A full channel takes nothing more from older blocks.
    if (full(ch)) return;

    // Checks, before makeSpan, that a regular row has a sample at or after the entry's first time.
    // Take row.first 100, interval 10 and 5 samples, which end at 140. An entry.first of 135
    // rounds up to 140, so the row is read; an entry.first of 145 rounds up to 150, so the row is
    // skipped.
    if (row.interval > 0) {
      if (row.bytes == 0) return;
      const int32_t size = SampleSize(row.type);
      if (size <= 0) return;
      const int64_t n = static_cast<int64_t>(row.bytes / static_cast<size_t>(size));
      const int64_t last_sample = row.first + (n - 1) * row.interval;
      const int64_t first_sample =
          entry.first <= row.first
              ? row.first
              : row.first + CeilDiv(entry.first - row.first, row.interval) * row.interval;
      if (first_sample > last_sample) return;
    }
    ChartRecordSpan span = makeSpan(entry, row);
    // The span is cut, at last + 1, only when the request has a last bound; a span left empty is
    // dropped before it touches the channel.
    if (argument_.last > 0) span.dropFrom(argument_.last + 1);
    if (span.begin == span.end) return;
    // Clipping applies while the channel has room and its oldest record starts after ch.from. The
    // first clip that reports a cut on a channel without a from sets from to the span's first
    // time.
    if (ch.limit > 0 && (ch.records.empty() || ch.records.front().first_data_time > ch.from)) {
      if (ch.clip(span) && ch.from == 0) ch.from = span.first_time;
    }
    // prepend returns the number of samples it took, and they are charged against the channel's
    // remaining limit.
    ch.limit -= ch.prepend(span);
    if (ch.limit < 0) throw Exception(chart_error::kChannelLimitNegative, 0);
    // When a channel fills with a first time later than any seen so far, every channel's from is
    // set to that time; common_from_ only grows.
    if (full(ch) && ch.from > common_from_) {
      common_from_ = ch.from;
      if (common_from_ < 0) throw Exception(chart_error::kCommonFirstNegative, 0);
      for (auto& other : result_.channels) {
        if (other != nullptr) other->from = common_from_;
      }
    }
  }

  bool allFull() const {
    // With no channel yet, nothing counts as full, so blocks that gave no rows never stop the
    // reading. A null slot also makes the answer false.
    if (result_.channels.empty()) return false;
    return std::all_of(result_.channels.begin(), result_.channels.end(),
                       [](const auto& ch) { return ch != nullptr && full(*ch); });
  }

  // Whether the blocks of chunks[from...] hold a channel outside the ones
  // already answered (or a broken channel number).
  bool olderChannelsWiden(const std::vector<Entries>& chunks, size_t from) const {
    // Gathers every block from chunk `from` down to the oldest. Checking only the lowest and
    // highest channel numbers is enough, because allFull already requires every slot up to
    // channels.size() to be filled.
    std::vector<int32_t> ids;
    for (size_t i = from; i < chunks.size(); ++i) {
      for (const auto& entry : chunks[i]) ids.push_back(entry->indexId);
    }
    if (argument_.storedChannels) {
      std::optional<std::pair<int64_t, int64_t>> range;
      for (const int32_t id : ids) {
        const auto stored = argument_.storedChannels(id);
        // A block that stores no row leaves the range as it is; if no block stores any row,
        // nothing widens.
        if (!stored) continue;
        range = range ? std::pair{std::min(range->first, stored->first),
                                  std::max(range->second, stored->second)}
                       : *stored;
      }
      // As the statement reads them: the smallest number in 32 bits.
      return range && (static_cast<int32_t>(range->first) < 1 ||
                       range->second > static_cast<int64_t>(result_.channels.size()));
    }
    std::string sql = "SELECT MIN(ch), MAX(ch) FROM t_recdata WHERE index_id IN (";
    for (size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ");";
    bool widen = false;
    ldx::Database::SelectQuery query;
    query.sql = sql.c_str();
    query.binder = [&](sqlite3_stmt* stmt) {
      for (size_t i = 0; i < ids.size(); ++i) {
        const int rc = sqlite3_bind_int(stmt, static_cast<int>(i + 1), ids[i]);
        if (rc != SQLITE_OK) ldx::Database::ThrowError(argument_.connection, 1290, 0, rc);
      }
    };
    query.onRow = [&](sqlite3_stmt* stmt) {
      // MIN is NULL when the blocks store no row, which leaves widen false.
      if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) return;
      // Stored numbers are 1-based, so a maximum above channels.size() is a channel the answer
      // lacks: with 3 channels, a block storing channel 4 widens.
      widen = sqlite3_column_int(stmt, 0) < 1 ||
              sqlite3_column_int64(stmt, 1) > static_cast<int64_t>(result_.channels.size());
    };
    ldx::Database::ExecSelect(query, argument_.connection, argument_.cancel);
    return widen;
  }

  // A channel that takes no more rows.
  static bool full(const ChartCh& ch) {
    // A channel is full either by its limit or because its oldest record already begins at or
    // before ch.from, so any older samples would be dropped anyway.
    return ch.limit < 1 || (!ch.records.empty() && ch.from >= ch.records.front().first_data_time);
  }

  void finish() {
    // The earliest first time among channels whose oldest record is regular, meaning its interval
    // is not 0.
    int64_t earliest_regular = INT64_MAX;
    bool any_regular = false;
    for (const auto& ch : result_.channels) {
      if (ch == nullptr || ch->records.empty()) continue;
      const ChartRecord& front = ch->records.front();
      if (front.interval != 0) {
        any_regular = true;
        earliest_regular = std::min(earliest_regular, front.first_data_time);
      }
    }
    // Without a regular channel only the request's own first time cuts: a
    // logger whose channels all carry their own times keeps its samples.
    std::optional<int64_t> t;
    // The cut is the later of that time and the request's first bound. Regular channels starting
    // at 100 and 250 with first 200 give 200; without first they give 100.
    if (any_regular) {
      t = argument_.first > 0 ? std::max(earliest_regular, argument_.first) : earliest_regular;
    } else if (argument_.first > 0) {
      t = argument_.first;
    }
    if (t) {
      if (*t < 0) throw Exception(chart_error::kCommonFirstNegative, 0);
      // from is only ever raised here, never lowered.
      for (auto& ch : result_.channels) {
        if (ch != nullptr && ch->from < *t) ch->from = *t;
      }
    }
    // dropBefore runs on every channel, even when no cut time was set.
    for (auto& ch : result_.channels) {
      if (ch != nullptr) ch->dropBefore();
    }
  }

  const Argument& argument_;
  Result& result_;
  int64_t common_from_ = 0;
};

}  // namespace

// Checks that the row belongs to the entry and holds whole samples. end_flag is 0 when the row
// goes on past the entry's last time, and otherwise copies chainEnd.
ChartRecordSpan makeSpan(const ChartValueIndex& entry, const Row& row) {
  if (entry.indexId != row.indexId) throw Exception(202640, 0);
  if (row.interval < 0) throw Exception(202642, 0);
  const int32_t size = SampleSize(row.type);
  if (size <= 0) throw Exception(202646, 0);
  if (row.bytes % static_cast<size_t>(size) != 0) throw Exception(202647, 0);
  const int64_t count = static_cast<int64_t>(row.bytes / static_cast<size_t>(size));

  ChartRecordSpan span;
  span.interval = row.interval;
  span.channel_type = row.type;
  span.sample_size = size;
  span.flag = entry.chainStart ? 1 : 0;
  span.end_flag = (entry.last < row.last) ? 0 : (entry.chainEnd ? 1 : 0);
  if (row.interval > 0) {
    // k rounds down, so with row.first 100, interval 10 and entry.first 135 the span starts at
    // sample 3, time 130.
    const int64_t k = row.first < entry.first ? (entry.first - row.first) / row.interval : 0;
    span.first_time = row.first + k * row.interval;
    span.begin = row.blob + k * size;
    // j is the last sample at or before entry.last, capped at count - 1; with count 5, lastDataId
    // 1004 and j 2, the span's last id is 1002.
    const int64_t j = std::min<int64_t>((entry.last - row.first) / row.interval, count - 1);
    span.last_time = row.first + j * row.interval;
    span.end = row.blob + (j + 1) * size;
    // The id of the span's last sample: the row's last id names sample
    // count - 1.
    span.last_data_id =
        static_cast<int32_t>(static_cast<int64_t>(row.lastDataId) - (count - 1) + j);
  } else {
    // Each sample of an irregular row carries its own time. partition_point needs these times in
    // ascending order, and it picks the samples from row.first through row.last.
    const std::vector<const uint8_t*> pointers =
        ChartRecordSpan::samplePointers(row.blob, row.blob + row.bytes, size);
    if (pointers.empty()) throw Exception(202648, 0);
    const auto lower = std::partition_point(
        pointers.begin(), pointers.end(),
        [&](const uint8_t* p) { return ChartNonRegularCh::readSampleTime(p) < row.first; });
    const auto upper = std::partition_point(lower, pointers.end(), [&](const uint8_t* p) {
      return ChartNonRegularCh::readSampleTime(p) <= row.last;
    });
    // A row with no sample between its own first and last times throws 202649.
    if (lower == upper) throw Exception(202649, 0);
    span.first_time = ChartNonRegularCh::readSampleTime(*lower);
    span.begin = *lower;
    span.last_time = ChartNonRegularCh::readSampleTime(*(upper - 1));
    span.end = *(upper - 1) + size;
    span.last_data_id = 0;
  }
  if (span.begin > span.end) throw Exception(202643, 0);
  if (span.first_time > span.last_time) throw Exception(202644, 0);
  return span;
}

// The measure object is given result.elapsed_ms and lives for the whole run.
void Exec(const Argument& argument, Result& result) {
  ldx::MeasureCommand measure(&result.elapsed_ms);
  ValuesQuery(argument, result).run();
}

void StoredRows(sqlite3* connection, const ldx::Database::CancelFlag* cancel,
                const std::vector<std::shared_ptr<ChartValueIndex>>& entries,
                const std::function<void(const StoredRow&)>& take) {
  // Sorting and removing duplicates means a block that was cut into several entries is asked for
  // only once.
  std::vector<int32_t> ids;
  for (const auto& entry : entries) ids.push_back(entry->indexId);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // A statement's parameters are bounded; a long history takes several.
  constexpr size_t kIdsPerStatement = 256;
  // 600 ids, for example, take three statements of 256, 256 and 88 ids.
  for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
    const size_t n = std::min(kIdsPerStatement, ids.size() - from);
    std::string sql =
        "SELECT rec.ch, cp.type, length(rec.record) FROM t_recdata AS rec, t_ch_property AS cp"
        " WHERE rec.ch_property_id = cp.id AND rec.index_id IN (?";
    for (size_t i = 1; i < n; ++i) sql += ",?";
    sql += ");";
    ldx::Database::SelectQuery query;
    query.sql = sql.c_str();
    query.code = 202650;
    query.binder = [&](sqlite3_stmt* stmt) {
      for (size_t i = 0; i < n; ++i) {
        const int rc = sqlite3_bind_int(stmt, static_cast<int>(i + 1), ids[from + i]);
        if (rc != SQLITE_OK) ldx::Database::ThrowError(connection, 202651, 0, rc);
      }
    };
    query.onRow = [&](sqlite3_stmt* stmt) {
      // length() reads the size from the row's header, not the samples.
      take({sqlite3_column_int(stmt, 0) - 1, sqlite3_column_int(stmt, 1),
            static_cast<size_t>(std::max<sqlite3_int64>(sqlite3_column_int64(stmt, 2), 0))});
    };
    ldx::Database::ExecSelect(query, connection, cancel);
  }
}

}  // namespace comapi::ChartGetValuesSql
