// Helper of bench/held_lookup.sh: what an in-order upload, or one that
// resends the newest stored records, costs a device with a long stored
// history.
//
//   held_lookup_tool <port> <database> <recorded|c3> <history blocks> <posts> [in-order|overlap]
//
// Registers one device through the host on <port> (recorded: a base unit's
// settings post naming one remote unit; c3: its first upload) and posts its
// first 10 records. Then writes <history blocks> blocks of 10 records each
// after them straight into <database>, chained as the store chains them,
// with the device's latest rows at their newest record, as if the device
// had posted them. Then, after 5 untimed ones, times <posts> uploads of 10
// records each that continue the series, one after the other, and prints
// their latencies in milliseconds, then the median. With `overlap`, each
// upload's first 5 records are the newest 5 stored (a resend of the last
// window) and its last 5 new.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxFinchw/tests/finchw_test_support.h"
#include "LdxKestrel/testing/kestrel_requests.h"

namespace {

constexpr int64_t kT0 = 1700000000;
constexpr int64_t kInterval = 60;
constexpr int kPerPost = 10;
constexpr uint32_t kLogger = 0x50180001;
constexpr int kWarmUp = 5;  // untimed uploads first: caches and the log settle

// Sample n of the series: time kT0 + 60 n, value 100 + n (1000 + n on a
// logger's second channel), data number n.
std::string Upload(bool c3, int64_t n) {
  if (c3) {
    finchw_test::C3Doc doc;
    doc.first = kT0 + kInterval * n;
    doc.interval = static_cast<int>(kInterval);
    doc.dataId = static_cast<int>((n + kPerPost - 1) % 65536);
    doc.ch1.clear();
    doc.ch2.clear();
    for (int k = 0; k < kPerPost; ++k) {
      doc.ch1.push_back(static_cast<uint16_t>(100 + n + k));
      doc.ch2.push_back(static_cast<uint16_t>(1000 + n + k));
    }
    return finchw_test::Request("POST", finchw_test::Part(finchw_test::Content(3, kLogger) + doc.Xml()));
  }
  kestrel_testing::QszDocument document;
  document.channels = {kestrel_testing::Records(
      static_cast<uint32_t>(kT0 + kInterval * n), static_cast<uint32_t>((n + kPerPost - 1) % 65536),
      kPerPost, static_cast<uint32_t>(kInterval), static_cast<uint16_t>(100 + n))};
  return kestrel_testing::RecordedPost(document.xml(), 3, 5).http();
}

bool Stored(bool c3, const httplodes_test::HttpResponse& reply) {
  return reply.status == 200 && (!c3 || reply.body == "R=3,0\r\n");
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : "?");
    std::exit(1);
  }
}

// Blocks 1 .. `blocks` after the device's first one (records 10 k .. 10 k +
// 9 of block k), each with the channel rows of the first block.
void WriteHistory(const char* path, int blocks) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) std::exit(1);
  sqlite3_busy_timeout(db, 60000);
  Exec(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* first = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, device_id, device_property_id FROM t_recdata_index", -1,
                     &first, nullptr);
  if (sqlite3_step(first) != SQLITE_ROW) std::exit(1);
  int64_t prior = sqlite3_column_int64(first, 0);
  const int64_t device = sqlite3_column_int64(first, 1);
  const int64_t property = sqlite3_column_int64(first, 2);
  sqlite3_finalize(first);
  std::vector<std::pair<int, int64_t>> channels;  // ch, ch_property_id
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(db, "SELECT ch, ch_property_id FROM t_recdata ORDER BY ch", -1, &rows,
                     nullptr);
  while (sqlite3_step(rows) == SQLITE_ROW) {
    channels.emplace_back(sqlite3_column_int(rows, 0), sqlite3_column_int64(rows, 1));
  }
  sqlite3_finalize(rows);

  sqlite3_stmt* index = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO t_recdata_index (device_id, device_property_id, "
                     "first_data_time, last_data_time, is_archived, archived_path, created_at, "
                     "updated_at) VALUES (?, ?, ?, ?, 0, '', 0, 0)",
                     -1, &index, nullptr);
  sqlite3_stmt* data = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO t_recdata (index_id, ch, ch_property_id, first_data_time, "
                     "last_data_time, count, record, last_data_id, prior_index_id, "
                     "division_reason_id, created_at, updated_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, 0)",
                     -1, &data, nullptr);
  int64_t last = 0;
  for (int k = 1; k <= blocks; ++k) {
    const int64_t n = int64_t{k} * kPerPost;
    const int64_t from = kT0 + kInterval * n;
    last = from + kInterval * (kPerPost - 1);
    sqlite3_bind_int64(index, 1, device);
    sqlite3_bind_int64(index, 2, property);
    sqlite3_bind_int64(index, 3, from);
    sqlite3_bind_int64(index, 4, last);
    if (sqlite3_step(index) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(index);
    const int64_t id = sqlite3_last_insert_rowid(db);
    for (const auto& [ch, chProperty] : channels) {
      std::vector<uint8_t> record;
      for (int r = 0; r < kPerPost; ++r) {
        const int64_t v = (ch == 2 ? 1000 : 100) + n + r;
        record.push_back(static_cast<uint8_t>(v));
        record.push_back(static_cast<uint8_t>(v >> 8));
      }
      sqlite3_bind_int64(data, 1, id);
      sqlite3_bind_int(data, 2, ch);
      sqlite3_bind_int64(data, 3, chProperty);
      sqlite3_bind_int64(data, 4, from);
      sqlite3_bind_int64(data, 5, last);
      sqlite3_bind_int(data, 6, kPerPost);
      sqlite3_bind_blob(data, 7, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(data, 8, (n + kPerPost - 1) % 65536);
      sqlite3_bind_int64(data, 9, prior);
      if (sqlite3_step(data) != SQLITE_DONE) std::exit(1);
      sqlite3_reset(data);
    }
    prior = id;
  }
  sqlite3_finalize(index);
  sqlite3_finalize(data);
  if (blocks > 0) {
    const std::string latest = "UPDATE t_latest_device_info_ch SET rec_last_data_time = " +
                               std::to_string(last) + " WHERE device_id = " +
                               std::to_string(device);
    Exec(db, latest.c_str());
  }
  Exec(db, "COMMIT");
  // Both runs start from a database file without a pending log.
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// The records of channel 1 the database holds.
int64_t CountRecords(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::exit(1);
  sqlite3_busy_timeout(db, 60000);
  sqlite3_stmt* sum = nullptr;
  sqlite3_prepare_v2(db, "SELECT total(count) FROM t_recdata WHERE ch = 1", -1, &sum, nullptr);
  const int64_t records = sqlite3_step(sum) == SQLITE_ROW ? sqlite3_column_int64(sum, 0) : -1;
  sqlite3_finalize(sum);
  sqlite3_close(db);
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 7 ? argv[6] : "in-order";
  if (argc < 6 || argc > 7 || (mode != "in-order" && mode != "overlap")) {
    std::fprintf(stderr,
                 "usage: %s <port> <database> <recorded|c3> <history blocks> <posts> "
                 "[in-order|overlap]\n",
                 argv[0]);
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const bool c3 = std::string(argv[3]) == "c3";
  const int blocks = std::atoi(argv[4]);
  const int posts = std::atoi(argv[5]);
  // Records stored before the timed uploads, and how far each upload moves
  // the series on.
  const int64_t stored = (int64_t{blocks} + 1) * kPerPost;
  const int64_t step = mode == "overlap" ? kPerPost / 2 : kPerPost;
  httplodes_test::HttpClient client(port, 60000);

  if (!c3) {
    settings_testing::SettingsSpec spec = kestrel_testing::RecordingSpec();
    auto unit = settings_testing::PipitA(settings_testing::kPipitA1Serial, "door");
    unit.edit = [](settings_testing::Bytes& b) { b[12] = 13; };
    spec.groups = {{"G1", {unit}}};
    const auto reply = client.Exchange(kestrel_testing::SettingsPost(spec, 3, 5).http());
    if (reply.status != 200) {
      std::fprintf(stderr, "settings post answered %d: %s\n", reply.status, reply.body.c_str());
      return 1;
    }
  }
  const auto reply = client.Exchange(Upload(c3, 0));
  if (!Stored(c3, reply)) {
    std::fprintf(stderr, "first upload answered %d: %s\n", reply.status, reply.body.c_str());
    return 1;
  }
  WriteHistory(argv[2], blocks);

  std::vector<double> ms;
  for (int i = -kWarmUp; i < posts; ++i) {
    const std::string request = Upload(c3, stored - (kPerPost - step) + (kWarmUp + i) * step);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = client.Exchange(request);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!Stored(c3, answer)) {
      std::fprintf(stderr, "upload %d answered %d: %s\n", i, answer.status, answer.body.c_str());
      return 1;
    }
    if (i < 0) {
      ms.pop_back();
      continue;
    }
    std::printf("%.2f ", ms.back());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("\nmedian %.2f\n", ms[ms.size() / 2]);
  // Each record once: what an overlapping upload resent was held.
  const int64_t expected = stored + (int64_t{kWarmUp} + posts) * step;
  const int64_t records = CountRecords(argv[2]);
  if (records != expected) {
    std::fprintf(stderr, "%lld records of channel 1 stored, %lld expected\n",
                 static_cast<long long>(records), static_cast<long long>(expected));
    return 1;
  }
  return 0;
}
