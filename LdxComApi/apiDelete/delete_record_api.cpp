/*
 * Deletes a device's recorded data older than a time and reports, per channel, the earliest
 * recorded time left. DeleteAndCut first drops the whole blocks (t_recdata_index rows and their
 * t_recdata rows) that end before the time. It then cuts each channel record of every block whose
 * span holds the time and rewrites it. Each such block then starts at the smallest new first time
 * among its records. FirstDataTimes reads the remaining data into the channel-to-first-time map
 * that deleteBefore returns. writeLatest takes one channel's first time, or null, and rewrites
 * that channel's latest row to match.
 */
#include "LdxComApi/apiDelete/delete_record_api.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "LdxComApi/apiChart/chart_record.h"
#include "LdxComApi/apiDelete/delete_common.h"
#include "LdxComApi/apiDelete/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement.h"

namespace comapi {
namespace {

namespace db = ldx::Database;
using namespace delete_error;

// Hands the bind's SQLite result to db::check with a code and sub-code; each bind site uses its
// own sub-code, so a failure tells which parameter it was.
void Bind(sqlite3* connection, int rc, int32_t code, int32_t sub_code) {
  db::check(connection, rc, code, sub_code);
}

// One stored channel record of a block that reaches over the time.
struct ReachingRecord {
  // index_id and ch together pick the t_recdata row that DeleteAndCut rewrites after the cut.
  int64_t index_id = 0;
  int64_t ch = 0;
  int64_t first_data_time = 0;
  int64_t last_data_time = 0;
  // The record's sample bytes; empty when the column was NULL.
  std::vector<uint8_t> record;
  int32_t last_data_id = 0;
  // interval and type come from the record's t_ch_property row; type decides the sample size used
  // by Cut.
  int32_t interval = 0;
  int32_t type = 0;
};

std::vector<ReachingRecord> ReachingRecords(sqlite3* connection, uint32_t device, int64_t time) {
  std::vector<ReachingRecord> rows;
  db::SelectQuery query;
  query.sql =
      "SELECT rec.index_id, rec.ch, rec.first_data_time, rec.last_data_time, rec.record,"
      " rec.last_data_id, cp.interval, cp.type"
      " FROM t_device AS device, t_recdata_index AS idx, t_recdata AS rec, t_ch_property AS cp"
      " WHERE device.id = idx.device_id AND rec.index_id = idx.id AND cp.id = rec.ch_property_id"
      " AND device.id = ? AND idx.first_data_time <= ? AND ? <= idx.last_data_time;";
  query.code = kRecordDelete;
  query.binder = [&](sqlite3_stmt* stmt) {
    Bind(connection, sqlite3_bind_int64(stmt, 1, device), kRecordDelete, 40);
    Bind(connection, sqlite3_bind_int64(stmt, 2, time), kRecordDelete, 41);
    Bind(connection, sqlite3_bind_int64(stmt, 3, time), kRecordDelete, 42);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    ReachingRecord row;
    row.index_id = sqlite3_column_int64(stmt, 0);
    row.ch = sqlite3_column_int64(stmt, 1);
    row.first_data_time = sqlite3_column_int64(stmt, 2);
    row.last_data_time = sqlite3_column_int64(stmt, 3);
    // sqlite3_column_blob returns NULL for a NULL or zero-length blob, so record stays empty in
    // both cases.
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 4));
    if (blob != nullptr) row.record.assign(blob, blob + sqlite3_column_bytes(stmt, 4));
    row.last_data_id = sqlite3_column_int(stmt, 5);
    row.interval = sqlite3_column_int(stmt, 6);
    row.type = sqlite3_column_int(stmt, 7);
    rows.push_back(std::move(row));
  };
  db::ExecSelect(query, connection, nullptr);
  return rows;
}

// Cuts `row` so that it keeps its samples at or after `time`, and at least
// its last one. Returns the sample count left; throws 2027xx for a record
// that breaks its invariants and 201803/50 for one left without samples.
int64_t Cut(ReachingRecord& row, int64_t time) {
  // A negative type gives a sample size of 0 instead of being passed to SampleSize.
  const int32_t sample_size = row.type < 0 ? 0 : SampleSize(row.type);
  ChartRecord record(row.first_data_time, row.last_data_time, row.interval, sample_size, row.type,
                     row.record.data(), row.record.data() + row.record.size());
  // Clamping to last_data_time matters because a record can end before its block does. With time
  // 150 and a record ending at 140, the bound is 139 rather than 149.
  record.dropBefore(std::min(time, row.last_data_time) - 1);
  // The byte count divided by the sample size gives the number of samples: 12 bytes of 4-byte
  // samples is 3.
  const int64_t count = static_cast<int64_t>(record.samples.size()) / sample_size;
  // A cut that leaves no sample fails the whole delete with 201803, sub-code 50.
  if (count <= 0) throw ldx::Exception(kRecordDelete, kRecordNoSampleLeft);
  row.first_data_time = record.first_data_time;
  row.record.assign(record.samples.begin(), record.samples.end());
  return count;
}

void DeleteAndCut(sqlite3* connection, uint32_t device, int64_t time) {
  // A missing connection fails with sub-code 10 before any statement runs.
  if (connection == nullptr) throw ldx::Exception(kRecordDelete, 10);
  // Blocks ending before the time go whole; one ending at it stays.
  delete_api::ExecBound(
      connection,
      "DELETE FROM t_recdata WHERE index_id IN ("
      " SELECT id FROM t_recdata_index WHERE device_id = ? AND last_data_time < ? )",
      {device, time}, kRecordDelete, 20);
  // The t_recdata rows go first, because their subquery finds them through these index rows.
  // Deleting the index rows first would leave those records unreachable by the statement above.
  delete_api::ExecBound(connection,
                        "DELETE FROM t_recdata_index WHERE device_id = ? AND last_data_time < ?",
                        {device, time}, kRecordDelete, 30);

  // Collected over every record, so each block is updated once, after all its records are cut.
  std::map<int64_t, int64_t> block_firsts;  // index id -> smallest new first time
  // This runs after the deletes above, so only blocks with last_data_time >= time remain to be
  // read.
  for (ReachingRecord& row : ReachingRecords(connection, device, time)) {
    const int64_t count = Cut(row, time);
    // Every record of a reaching block is rewritten, cut or not: what is
    // left no longer continues the block it was chained to.
    db::Exec(connection, nullptr,
             "UPDATE t_recdata SET first_data_time = ?, count = ?, record = ?,"
             " prior_index_id = 0, division_reason_id = 0,"
             " updated_at = strftime('%s', CURRENT_TIMESTAMP) WHERE index_id = ? AND ch = ?;",
             [&](sqlite3_stmt* stmt) {
               Bind(connection, sqlite3_bind_int64(stmt, 1, row.first_data_time), kRecordDelete,
                    60);
               Bind(connection, sqlite3_bind_int64(stmt, 2, count), kRecordDelete, 61);
               // SQLITE_STATIC binds the blob without copying it. row.record must therefore stay
               // alive and unchanged until Exec finishes, which the loop variable ensures.
               Bind(connection,
                    sqlite3_bind_blob(stmt, 3, row.record.data(),
                                      static_cast<int>(row.record.size()), SQLITE_STATIC),
                    kRecordDelete, 62);
               Bind(connection, sqlite3_bind_int64(stmt, 4, row.index_id), kRecordDelete, 63);
               Bind(connection, sqlite3_bind_int64(stmt, 5, row.ch), kRecordDelete, 64);
             });
    // A block's new first time is the smallest among its records: records cut to start at 150 and
    // 160 leave the block starting at 150.
    const auto [at, inserted] = block_firsts.emplace(row.index_id, row.first_data_time);
    if (!inserted) at->second = std::min(at->second, row.first_data_time);
  }
  for (const auto& [index_id, first] : block_firsts) {
    delete_api::ExecBound(connection,
                          "UPDATE t_recdata_index SET first_data_time = ?,"
                          " updated_at = strftime('%s', CURRENT_TIMESTAMP) WHERE id = ?;",
                          {first, index_id}, kRecordDelete, 70);
  }
}

// channel -> first time of its record in the device's earliest block (the
// earliest record, should a channel have two), moved earlier where a record
// starting inside the span of those first times begins sooner. A channel
// without a record in the earliest block is left out.
std::map<int64_t, int64_t> FirstDataTimes(sqlite3* connection, uint32_t device) {
  // lo and hi span the first times found in the earliest block; the second query only looks
  // strictly inside this span.
  std::map<int64_t, int64_t> firsts;
  int64_t lo = INT64_MAX;
  int64_t hi = INT64_MIN;
  db::SelectQuery earliest;
  earliest.sql =
      "SELECT idx.device_id, idx.id, rec.ch, rec.first_data_time"
      " FROM t_recdata_index AS idx, t_recdata AS rec"
      " WHERE idx.device_id = ? AND idx.id = rec.index_id AND idx.first_data_time = ("
      "  SELECT MIN(first_data_time) FROM t_recdata_index WHERE device_id = ? )"
      " ORDER BY rec.ch ASC, rec.first_data_time ASC;";
  earliest.code = kRecordFirstTime;
  earliest.binder = [&](sqlite3_stmt* stmt) {
    Bind(connection, sqlite3_bind_int64(stmt, 1, device), kRecordFirstTime, 10);
    Bind(connection, sqlite3_bind_int64(stmt, 2, device), kRecordFirstTime, 10);
  };
  // Rows arrive sorted by channel, then by first time, and emplace keeps the first row per
  // channel, so each channel gets its earliest record.
  earliest.onRow = [&](sqlite3_stmt* stmt) {
    const int64_t first = sqlite3_column_int64(stmt, 3);
    lo = std::min(lo, first);
    hi = std::max(hi, first);
    firsts.emplace(sqlite3_column_int64(stmt, 2), first);
  };
  db::ExecSelect(earliest, connection, nullptr);
  // With no rows, or with all first times equal, no record can start strictly between lo and hi,
  // so the second query is skipped.
  if (firsts.empty() || lo == hi) return firsts;

  db::SelectQuery between;
  between.sql =
      "SELECT idx.device_id, idx.id, rec.ch, rec.first_data_time"
      " FROM t_recdata_index AS idx, t_recdata AS rec"
      " WHERE idx.device_id = ? AND ? <= rec.first_data_time AND rec.first_data_time < ?"
      " AND idx.id = rec.index_id ORDER BY idx.id ASC, rec.ch ASC, rec.first_data_time ASC;";
  between.code = kRecordFirstTime;
  between.binder = [&](sqlite3_stmt* stmt) {
    Bind(connection, sqlite3_bind_int64(stmt, 1, device), kRecordFirstTime, 20);
    // Binding lo + 1 as an inclusive bound, with hi exclusive, selects lo < first < hi.
    Bind(connection, sqlite3_bind_int64(stmt, 2, lo + 1), kRecordFirstTime, 21);
    Bind(connection, sqlite3_bind_int64(stmt, 3, hi), kRecordFirstTime, 22);
  };
  between.onRow = [&](sqlite3_stmt* stmt) {
    const auto same = firsts.find(sqlite3_column_int64(stmt, 2));
    const int64_t first = sqlite3_column_int64(stmt, 3);
    // A channel missing from the earliest block is ignored here. Example: earliest-block firsts
    // ch1=100 and ch2=130, plus another ch2 record starting at 110, give ch2=110.
    if (same != firsts.end() && first < same->second) same->second = first;
  };
  db::ExecSelect(between, connection, nullptr);
  return firsts;
}

}  // namespace

DeleteRecordApi::DeleteRecordApi()
    : DeleteBeforeTimeApi({kRecordNoHeader, kRecordNoBody, kRecordPath, kRecordDeviceId,
                           kRecordLatestSelect, "DeleteRecord"}) {}

std::map<int64_t, int64_t> DeleteRecordApi::deleteBefore(sqlite3* connection, uint32_t device,
                                                         int64_t time) {
  // The first times are read after the cut, so they reflect only what is left.
  DeleteAndCut(connection, device, time);
  return FirstDataTimes(connection, device);
}

// A channel with records left keeps its newest value and time but starts
// at the earliest one left; one without loses them all.
void DeleteRecordApi::writeLatest(sqlite3* connection, uint32_t device,
                                  db::t_latest_device_info_ch::Row& row, const int64_t* first) {
  // With a first time, the row keeps its rec_last_data_time and rec_data_raw and only its start
  // moves. Without one, all recorded columns are zeroed.
  if (first != nullptr) {
    row.has_value = 1;
    row.rec_first_data_time = *first;
  } else {
    row.has_value = 0;
    row.rec_first_data_time = 0;
    row.rec_last_data_time = 0;
    row.rec_data_raw = 0u;
  }
  // The same UPDATE writes all four columns in both cases. The row is a reference, so the caller's
  // row also holds the new values.
  delete_api::ExecBound(
      connection,
      "UPDATE t_latest_device_info_ch SET has_value = ?, rec_first_data_time = ?,"
      " rec_last_data_time = ?, rec_data_raw = ?, updated_at = strftime('%s', CURRENT_TIMESTAMP)"
      " WHERE device_id = ? AND ch = ?;",
      {row.has_value.value, row.rec_first_data_time.value, row.rec_last_data_time.value,
       row.rec_data_raw.value, device, row.ch.value},
      kRecordLatestUpdate, 10);
}

}  // namespace comapi
