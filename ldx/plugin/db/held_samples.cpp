#include "ldx/plugin/db/held_samples.h"

#include <algorithm>
#include <set>

#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"

namespace ldx {
namespace Database {

namespace {

void CheckConnection(const Arg& arg) {
  if (arg.connection == nullptr) throw Exception(arg.code, -1);
}

std::pair<int64_t, int64_t> Span(const std::vector<int64_t>& times) {
  const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
  return {*lo, *hi};
}

// The keys of `table` rows of the device whose time lies in [lo, hi]; one
// statement per call, however many samples are asked about.
std::set<std::pair<int64_t, int64_t>> StoredKeys(const Arg& arg, const char* sql, uint32_t deviceId,
                                                 int64_t lo, int64_t hi) {
  std::set<std::pair<int64_t, int64_t>> keys;
  SelectQuery query;
  query.sql = sql;
  query.code = arg.code;
  sqlite3* const db = arg.connection;
  query.binder = [&](sqlite3_stmt* stmt) {
    check(db, sqlite3_bind_int64(stmt, 1, deviceId), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 2, lo), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 3, hi), arg.code, 0);
  };
  query.onRow = [&keys](sqlite3_stmt* stmt) {
    keys.emplace(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
  };
  ExecSelect(query, db, arg.cancel);
  return keys;
}

std::vector<bool> HeldKeys(const Arg& arg, const char* sql, uint32_t deviceId,
                           const std::vector<SampleKey>& samples) {
  CheckConnection(arg);
  if (samples.empty()) return {};
  std::vector<int64_t> times;
  for (const SampleKey& s : samples) times.push_back(s.time);
  const auto [lo, hi] = Span(times);
  const auto keys = StoredKeys(arg, sql, deviceId, lo, hi);
  std::vector<bool> held;
  for (const SampleKey& s : samples) held.push_back(keys.contains({s.time, s.number}));
  return held;
}

}  // namespace

std::vector<bool> HeldRecordTimes(const Arg& arg, uint32_t deviceId, int32_t ch,
                                  const std::vector<int64_t>& times) {
  CheckConnection(arg);
  if (times.empty()) return {};
  const auto [lo, hi] = Span(times);

  struct Series {
    int64_t first, interval, count;
  };
  std::vector<Series> series;
  std::set<int64_t> stamped;
  SelectQuery query;
  // The index row spans every channel of its block, so the device's blocks
  // that reach into the posted times are found through it.
  query.sql =
      "SELECT r.first_data_time, r.count, c.interval, "
      "CASE WHEN c.interval = 0 THEN r.record END "
      "FROM t_recdata_index AS i JOIN t_recdata AS r ON r.index_id = i.id AND r.ch = ? "
      "JOIN t_ch_property AS c ON c.id = r.ch_property_id "
      "WHERE i.device_id = ? AND i.first_data_time <= ? AND i.last_data_time >= ?";
  query.code = arg.code;
  sqlite3* const db = arg.connection;
  query.binder = [&](sqlite3_stmt* stmt) {
    check(db, sqlite3_bind_int(stmt, 1, ch), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 2, deviceId), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 3, hi), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 4, lo), arg.code, 0);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    const int64_t first = sqlite3_column_int64(stmt, 0);
    const int64_t count = sqlite3_column_int64(stmt, 1);
    const int64_t interval = sqlite3_column_int64(stmt, 2);
    if (count <= 0) return;
    if (interval > 0) {
      series.push_back({first, interval, count});
      return;
    }
    // Time-stamped records: each begins with its 64-bit time.
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 3));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, 3));
    const size_t record = size / static_cast<size_t>(count);
    if (bytes == nullptr || record < 8 || record * static_cast<size_t>(count) != size) return;
    for (size_t at = 0; at < size; at += record) {
      uint64_t t = 0;
      for (int b = 0; b < 8; ++b) t |= static_cast<uint64_t>(bytes[at + b]) << (8 * b);
      stamped.insert(static_cast<int64_t>(t));
    }
  };
  ExecSelect(query, db, arg.cancel);

  std::vector<bool> held;
  held.reserve(times.size());
  for (const int64_t t : times) {
    bool found = stamped.contains(t);
    for (const Series& s : series) {
      if (found) break;
      const int64_t offset = t - s.first;
      found = offset >= 0 && offset % s.interval == 0 && offset / s.interval < s.count;
    }
    held.push_back(found);
  }
  return held;
}

std::vector<bool> HeldCurrentSamples(const Arg& arg, uint32_t deviceId,
                                     const std::vector<SampleKey>& samples) {
  return HeldKeys(arg,
                  "SELECT first_data_time, data_id FROM t_current "
                  "WHERE device_id = ? AND first_data_time BETWEEN ? AND ?",
                  deviceId, samples);
}

std::vector<bool> HeldLogEntries(const Arg& arg, uint32_t deviceId,
                                 const std::vector<SampleKey>& entries) {
  return HeldKeys(arg,
                  "SELECT log_utc, serial FROM t_kestrelb_log "
                  "WHERE device_id = ? AND log_utc BETWEEN ? AND ?",
                  deviceId, entries);
}

std::vector<std::pair<size_t, size_t>> FreshRuns(const std::vector<bool>& held) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t k = 0; k < held.size();) {
    if (held[k]) {
      ++k;
      continue;
    }
    const size_t begin = k;
    while (k < held.size() && !held[k]) ++k;
    runs.emplace_back(begin, k);
  }
  return runs;
}

}  // namespace Database
}  // namespace ldx
