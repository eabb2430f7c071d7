// Helper of bench/log_archive_load.sh.
//
//   log_archive_tool fill <log file> <uploads> <samples per channel>
//     writes a log store file as network-logger uploads leave it: for each
//     upload, the router's record of the request (the whole request as it
//     arrives), the logger plug-in's dump of the recorded data, and the
//     router's records of the reply's header and content. Each upload
//     continues its logger's series (four loggers in turn) with samples
//     that drift as room temperature and humidity do, so the records are as
//     compressible as real ones, not runs of one byte nor random bytes.
//   log_archive_tool load <port> <c3|c3-random|read> <connections> <seconds> <samples> <out file>
//     keep-alive connections, each sending its next request as soon as the
//     last is answered, for <seconds>: c3, a network logger per connection
//     uploading its next <samples> samples per channel; c3-random, the same
//     with samples of any 16-bit value, so that the records hardly compress;
//     read, the client API's latest state of every logger. Stops early once
//     "<out file>.stop" exists. Writes a line per request to the file: the
//     wall-clock second it was answered, its latency in ms and 1 when the
//     answer was the expected one (0 for a failure).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxFinchw/c3_data.h"
#include "LdxFinchw/tests/finchw_test_support.h"

namespace {

constexpr int64_t kT0 = 1700000000;
constexpr int kInterval = 60;
constexpr uint32_t kFirstLogger = 0x50180001;

// The next `count` samples of a logger: temperature in tenths of a degree
// above -100 (about 22 C) and relative humidity in percent, each a bounded
// random walk that mostly stays, as a room's readings do minute by minute.
// With `noise`, samples of any value instead.
struct Drift {
  explicit Drift(uint32_t seed, bool noise = false) : random(seed), noise(noise) {}
  std::mt19937 random;
  bool noise;
  int temperature = 1220, humidity = 50;

  void Next(int count, std::vector<uint16_t>& ch1, std::vector<uint16_t>& ch2) {
    ch1.clear();
    ch2.clear();
    if (noise) {
      std::uniform_int_distribution<int> any(0, 0xFFFF);
      for (int k = 0; k < count; ++k) {
        ch1.push_back(static_cast<uint16_t>(any(random)));
        ch2.push_back(static_cast<uint16_t>(any(random)));
      }
      return;
    }
    // Temperature: a tenth up or down in 2 of 5 minutes; humidity: a
    // percent in 1 of 5.
    std::uniform_int_distribution<int> step(0, 9);
    for (int k = 0; k < count; ++k) {
      const int t = step(random), h = step(random);
      temperature = std::clamp(temperature + (t < 2 ? -1 : t < 4 ? 1 : 0), 1100, 1350);
      humidity = std::clamp(humidity + (h == 0 ? -1 : h == 1 ? 1 : 0), 30, 80);
      ch1.push_back(static_cast<uint16_t>(temperature));
      ch2.push_back(static_cast<uint16_t>(humidity));
    }
  }
};

// Upload `n` (0, 1, ...) of `logger`: samples n * count .. n * count + count - 1.
std::string Upload(uint32_t logger, int64_t n, int count, Drift& drift, std::string* xml_out) {
  finchw_test::C3Doc doc;
  char serial[9];
  std::snprintf(serial, sizeof serial, "%08X", logger);
  doc.serial = serial;
  doc.first = kT0 + kInterval * n * count;
  doc.interval = kInterval;
  doc.dataId = static_cast<int>((n * count + count - 1) % 65536);
  drift.Next(count, doc.ch1, doc.ch2);
  const std::string xml = doc.Xml();
  if (xml_out != nullptr) *xml_out = xml;
  return finchw_test::Request("POST", finchw_test::Part(finchw_test::Content(3, logger) + xml));
}

void Check(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
  std::fprintf(stderr, "fill: %s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

int Fill(const char* path, int uploads, int count) {
  // The store makes its files owner-only; so is this one.
  const mode_t old_mask = umask(077);
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  umask(old_mask);
  Check(db,
        sqlite3_exec(db,
                     "CREATE TABLE log_table (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
                     "unixtime NUMERIC NOT NULL,localtime TEXT NOT NULL,tag TEXT NOT NULL,"
                     "subject TEXT NOT NULL,data BLOB);"
                     "CREATE INDEX idx_log_table_unixtime ON log_table (unixtime ASC);"
                     "CREATE INDEX idx_log_table_tag ON log_table (tag ASC);"
                     "CREATE INDEX idx_log_table_subject ON log_table (subject ASC);"
                     "PRAGMA user_version=1;",
                     nullptr, nullptr, nullptr),
        "create");
  Check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
  sqlite3_stmt* insert = nullptr;
  Check(db,
        sqlite3_prepare_v2(db,
                           "INSERT INTO log_table (unixtime, localtime, tag, subject, data) "
                           "VALUES (?,?,?,?,?)",
                           -1, &insert, nullptr),
        "prepare");
  // The uploads of the last hours, a few a second, oldest first.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int64_t first_time = now - uploads / 4;
  std::vector<Drift> drifts;
  for (uint32_t k = 0; k < 4; ++k) drifts.emplace_back(k + 1);
  auto row = [&](int64_t time, const char* tag, const std::string& subject, const void* data,
                 size_t size) {
    char local[32];
    const time_t t = static_cast<time_t>(time);
    struct tm tm;
    localtime_r(&t, &tm);
    std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", &tm);
    sqlite3_bind_int64(insert, 1, time);
    sqlite3_bind_text(insert, 2, local, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, tag, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 5, data, static_cast<int>(size), SQLITE_TRANSIENT);
    Check(db, sqlite3_step(insert), "insert");
    sqlite3_reset(insert);
  };
  const std::string header = "Content-Type: text/html; charset=UTF-8";
  const std::string content = "R=3,0\r\n";
  std::vector<uint8_t> dump;
  for (int i = 0; i < uploads; ++i) {
    const int logger = i % 4;
    std::string xml;
    const std::string request =
        Upload(kFirstLogger + 0x100 + logger, i / 4, count, drifts[logger], &xml);
    LdxFinchw::C3Data data;
    data.Parse(xml.data(), xml.data() + xml.size());
    data.Dump(dump);
    const int64_t time = first_time + i / 4;
    const std::string id = "id=" + std::to_string(i + 1);
    row(time, "Switchyard-Argument", id, request.data(), request.size());
    row(time, "LdxFinchw.C3Data", "", dump.data(), dump.size());
    row(time, "Switchyard-Response-Header", id + " LDXType::FINCHW", header.data(), header.size());
    row(time, "Switchyard-Response-Content", id + " LDXType::FINCHW", content.data(),
        content.size());
  }
  sqlite3_finalize(insert);
  Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  sqlite3_close(db);
  return 0;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int Load(uint16_t port, const std::string& kind, int connections, int seconds, int count,
         const char* out_path) {
  const bool noise = kind == "c3-random";
  const bool c3 = kind == "c3" || noise;
  if (!c3 && kind != "read") return 2;
  struct Answer {
    double end, ms;
    bool ok;
  };
  std::vector<std::vector<Answer>> answers(connections);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<bool> stop{false};
  const std::string stop_file = std::string(out_path) + ".stop";
  std::thread stopper([&] {
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      if (access(stop_file.c_str(), F_OK) == 0) stop = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
  });
  const std::string read =
      httplodes_test::MakeRequest("POST", "/api/latest/info/?kxlo-api1",
                                  "Content-Type: application/json\r\n", "{}");
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      Drift drift(100 + c, noise);
      int64_t n = 0;
      std::string request = c3 ? Upload(kFirstLogger + c, n, count, drift, nullptr) : read;
      while (!stop) {
        try {
          // A request the host stalls is waited for past the run's end,
          // within the host's own time limits.
          httplodes_test::HttpClient client(port, 120000);
          while (!stop) {
            const auto start = std::chrono::steady_clock::now();
            const httplodes_test::HttpResponse reply = client.Exchange(request);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            const bool ok = reply.status == 200 && (!c3 || reply.body == "R=3,0\r\n");
            answers[c].push_back({WallSeconds(), ms, ok});
            // A refused upload is sent again, as a logger does.
            if (c3 && ok) request = Upload(kFirstLogger + c, ++n, count, drift, nullptr);
            if (reply.Header("connection") == "close") break;
          }
        } catch (const std::exception&) {
          answers[c].push_back({WallSeconds(), 0, false});
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  stopper.join();
  FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) return 1;
  for (const auto& list : answers) {
    for (const Answer& a : list) std::fprintf(out, "%.4f %.2f %d\n", a.end, a.ms, a.ok ? 1 : 0);
  }
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "fill" && argc == 5) return Fill(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (command == "load" && argc == 8) {
    return Load(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]),
                std::atoi(argv[5]), std::atoi(argv[6]), argv[7]);
  }
  std::fprintf(stderr,
               "usage: log_archive_tool fill LOG_FILE UPLOADS SAMPLES\n"
               "       log_archive_tool load PORT c3|c3-random|read CONNECTIONS SECONDS SAMPLES "
               "OUT_FILE\n");
  return 2;
}
