#include "ldx/plugin/db/held_samples.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "ldx/core/exception.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/exec_select.h"

namespace ldx {
namespace Database {

namespace {

void CheckConnection(const Arg& arg) {
  if (arg.connection == nullptr) throw Exception(arg.code, -1);
}

// Column `column` as the bytes it holds (a NULL as none).
std::string BlobText(sqlite3_stmt* stmt, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  if (bytes == nullptr) return {};
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

std::pair<int64_t, int64_t> Span(const std::vector<int64_t>& times) {
  const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
  return {*lo, *hi};
}

// Runs `sql` once for each of the distinct `times`, with the device id at
// parameter 1 and the time at parameter 2, and hands every row to `onRow`.
// Asking for the posted times themselves, rather than the span between them,
// keeps a post whose times lie far apart (a clock reset within it) from
// reading all the history in between. One time per run keeps the text the
// same, so the statement is prepared once per connection however many times
// a post carries.
void SelectAtTimes(const Arg& arg, const char* sql, uint32_t deviceId,
                   const std::set<int64_t>& times, const Binder& onRow) {
  sqlite3* const db = arg.connection;
  SelectQuery query;
  query.sql = sql;
  query.code = arg.code;
  query.onRow = onRow;
  query.reuse = true;
  for (const int64_t time : times) {
    query.binder = [&](sqlite3_stmt* stmt) {
      check(db, sqlite3_bind_int64(stmt, 1, deviceId), arg.code, 0);
      check(db, sqlite3_bind_int64(stmt, 2, time), arg.code, 0);
    };
    ExecSelect(query, db, arg.cancel);
  }
}

// `body` as the database keeps it once the insert has bound it: text is
// stored in the database's encoding (UTF-16 on the databases the updater
// makes), and turning bytes that are not UTF-8 into it changes them. So a
// posted body is compared with a stored one in that form, never as posted.
std::string StoredText(const Arg& arg, const std::string& body) {
  std::string stored;
  SelectQuery query;
  query.sql = "SELECT CAST(? AS BLOB)";
  query.code = arg.code;
  query.reuse = true;
  sqlite3* const db = arg.connection;
  query.binder = [&](sqlite3_stmt* stmt) {
    check(db, detail::BindValue(stmt, 1, body), arg.code, 0);
  };
  query.onRow = [&stored](sqlite3_stmt* stmt) { stored = BlobText(stmt, 0); };
  ExecSelect(query, db, arg.cancel);
  return stored;
}

// Whether each of `posted` equals one of `stored` or one before it in
// `posted`; `key` names a sample by time and number, so only samples of the
// same name are compared whole.
template <class Sample, class Key>
std::vector<bool> HeldKeys(const std::vector<Sample>& posted, const std::vector<Sample>& stored,
                           Key key) {
  std::map<std::pair<int64_t, int64_t>, std::vector<const Sample*>> byKey;
  for (const Sample& s : stored) byKey[key(s)].push_back(&s);
  std::vector<bool> held;
  held.reserve(posted.size());
  for (const Sample& s : posted) {
    std::vector<const Sample*>& named = byKey[key(s)];
    const bool same = std::any_of(named.begin(), named.end(),
                                  [&s](const Sample* other) { return *other == s; });
    held.push_back(same);
    // The first of a sample posted twice is written; it holds the second.
    if (!same) named.push_back(&s);
  }
  return held;
}

template <class Sample>
std::set<int64_t> TimesOf(const std::vector<Sample>& samples) {
  std::set<int64_t> times;
  for (const Sample& s : samples) times.insert(s.time);
  return times;
}

}  // namespace

int64_t NewestRecordTime(const Arg& arg, uint32_t deviceId) {
  CheckConnection(arg);
  int64_t newest = 0;
  SelectQuery query;
  // The greatest last time of all the device's blocks, not the last time of
  // its block with the highest id: a late upload of older samples is
  // stored after newer ones, and the latest-channel rows lag the blocks
  // when their own commit failed. One seek at the end of the device's run
  // of idx_recdata_index_device_id_last_time.
  query.sql = "SELECT coalesce(max(last_data_time), 0) FROM t_recdata_index WHERE device_id = ?";
  query.code = arg.code;
  query.reuse = true;
  sqlite3* const db = arg.connection;
  query.binder = [&](sqlite3_stmt* stmt) {
    check(db, sqlite3_bind_int64(stmt, 1, deviceId), arg.code, 0);
  };
  query.onRow = [&newest](sqlite3_stmt* stmt) { newest = sqlite3_column_int64(stmt, 0); };
  ExecSelect(query, db, arg.cancel);
  return newest;
}

std::vector<StoredRecord> HeldRecords(const Arg& arg, uint32_t deviceId, int32_t ch,
                                      const PostedRecords& posted, int64_t newest) {
  CheckConnection(arg);
  std::vector<StoredRecord> held(posted.times.size(), StoredRecord::kNone);
  if (posted.times.empty() || posted.size == 0 ||
      posted.bytes.size() != posted.size * posted.times.size()) {
    return held;
  }
  // Only the part of the post that reaches back to stored times.
  std::pair<int64_t, int64_t> span = Span(posted.times);
  span.second = std::min(span.second, newest);
  if (span.first > span.second) return held;

  struct Series {
    int64_t first, interval, count;
    std::vector<uint8_t> record;
  };
  std::vector<Series> series;
  std::multimap<int64_t, std::vector<uint8_t>> stamped;
  SelectQuery query;
  // The index row spans every channel of its block, so the device's blocks
  // that reach into the posted times are found through it: by the device's
  // index of last times, from the earliest posted time on, so a resend of
  // the newest records reads the newest blocks, not the device's history.
  // The first time is kept off its index, which holds every device's blocks.
  query.sql =
      "SELECT r.first_data_time, r.count, c.interval, r.record "
      "FROM t_recdata_index AS i JOIN t_recdata AS r ON r.index_id = i.id AND r.ch = ? "
      "JOIN t_ch_property AS c ON c.id = r.ch_property_id "
      "WHERE i.device_id = ? AND +i.first_data_time <= ? AND i.last_data_time >= ?";
  query.reuse = true;
  query.code = arg.code;
  sqlite3* const db = arg.connection;
  query.binder = [&](sqlite3_stmt* stmt) {
    check(db, sqlite3_bind_int(stmt, 1, ch), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 2, deviceId), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 3, span.second), arg.code, 0);
    check(db, sqlite3_bind_int64(stmt, 4, span.first), arg.code, 0);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    const int64_t count = sqlite3_column_int64(stmt, 1);
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 3));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, 3));
    if (count <= 0 || bytes == nullptr || size % static_cast<size_t>(count) != 0) return;
    const int64_t interval = sqlite3_column_int64(stmt, 2);
    if (interval > 0) {
      series.push_back({sqlite3_column_int64(stmt, 0), interval, count,
                        std::vector<uint8_t>(bytes, bytes + size)});
      return;
    }
    // Time-stamped records: each begins with its 64-bit time.
    const size_t record = size / static_cast<size_t>(count);
    if (record < 8) return;
    for (size_t at = 0; at < size; at += record) {
      uint64_t t = 0;
      for (int b = 0; b < 8; ++b) t |= static_cast<uint64_t>(bytes[at + b]) << (8 * b);
      stamped.emplace(static_cast<int64_t>(t),
                      std::vector<uint8_t>(bytes + at, bytes + at + record));
    }
  };
  ExecSelect(query, db, arg.cancel);

  for (size_t k = 0; k < posted.times.size(); ++k) {
    const int64_t t = posted.times[k];
    const uint8_t* const mine = posted.bytes.data() + k * posted.size;
    const auto same = [&](const uint8_t* stored, size_t size) {
      return size == posted.size && std::equal(mine, mine + size, stored);
    };
    bool found = false;
    bool other = false;
    const auto stampedAt = stamped.equal_range(t);
    for (auto at = stampedAt.first; !found && at != stampedAt.second; ++at) {
      found = same(at->second.data(), at->second.size());
      other = true;
    }
    for (const Series& s : series) {
      if (found) break;
      const int64_t offset = t - s.first;
      if (offset < 0 || offset % s.interval != 0 || offset / s.interval >= s.count) continue;
      const size_t size = s.record.size() / static_cast<size_t>(s.count);
      found = same(s.record.data() + static_cast<size_t>(offset / s.interval) * size, size);
      other = true;
    }
    held[k] = found ? StoredRecord::kSame : other ? StoredRecord::kChanged : StoredRecord::kNone;
  }
  return held;
}

std::vector<bool> HeldCurrentSamples(const Arg& arg, uint32_t deviceId,
                                     const std::vector<CurrentSample>& samples) {
  CheckConnection(arg);
  if (samples.empty()) return {};
  std::map<int64_t, CurrentSample> byId;
  SelectAtTimes(arg,
                "SELECT c.id, c.first_data_time, c.data_id, ch.ch, ch.data_time, ch.data_raw "
                "FROM t_current AS c LEFT JOIN t_current_ch AS ch "
                "ON ch.device_id = c.device_id AND ch.id = c.id "
                "WHERE c.device_id = ?1 AND c.first_data_time = ?2",
                deviceId, TimesOf(samples), [&byId](sqlite3_stmt* stmt) {
                  CurrentSample& sample = byId[sqlite3_column_int64(stmt, 0)];
                  sample.time = sqlite3_column_int64(stmt, 1);
                  sample.dataId = sqlite3_column_int64(stmt, 2);
                  if (sqlite3_column_type(stmt, 3) == SQLITE_NULL) return;
                  sample.values.push_back({sqlite3_column_int64(stmt, 3),
                                           sqlite3_column_int64(stmt, 4),
                                           sqlite3_column_int64(stmt, 5)});
                });
  std::vector<CurrentSample> stored;
  for (auto& [id, sample] : byId) {
    std::sort(sample.values.begin(), sample.values.end(),
              [](const CurrentValue& a, const CurrentValue& b) { return a.ch < b.ch; });
    stored.push_back(std::move(sample));
  }
  return HeldKeys(samples, stored, [](const CurrentSample& s) {
    return std::pair<int64_t, int64_t>(s.time, s.dataId);
  });
}

std::vector<bool> HeldLogEntries(const Arg& arg, uint32_t deviceId,
                                 const std::vector<LogEntry>& entries) {
  CheckConnection(arg);
  if (entries.empty()) return {};
  std::vector<LogEntry> stored;
  SelectAtTimes(arg,
                "SELECT log_utc, serial, category, CAST(body AS BLOB) FROM t_kestrelb_log "
                "WHERE device_id = ?1 AND log_utc = ?2",
                deviceId, TimesOf(entries), [&stored](sqlite3_stmt* stmt) {
                  stored.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                                    sqlite3_column_int64(stmt, 2), BlobText(stmt, 3)});
                });
  std::vector<LogEntry> posted = entries;
  for (LogEntry& entry : posted) entry.body = StoredText(arg, entry.body);
  return HeldKeys(posted, stored, [](const LogEntry& e) {
    return std::pair<int64_t, int64_t>(e.time, e.serial);
  });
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

bool AnySet(const std::vector<bool>& marks, size_t begin, size_t end) {
  for (size_t k = begin; k < end && k < marks.size(); ++k) {
    if (marks[k]) return true;
  }
  return false;
}

}  // namespace Database
}  // namespace ldx
