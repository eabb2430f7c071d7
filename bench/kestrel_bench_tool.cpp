// Helper of bench/monitoring_load.sh.
//
//   kestrel_bench_tool register <port> <count>
//     registers <count> base units, each with one one-channel remote unit,
//     by real settings posts (counters 3 and 5) to the host on <port>.
//   kestrel_bench_tool commit-rate <database> <seconds>
//     commits one-row write transactions (BEGIN IMMEDIATE) on the database
//     in WAL mode with synchronous=FULL, as the host runs it, and prints the
//     commits per second.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HttpLodes/tests/http_client.h"
#include "LdxKestrel/testing/kestrel_requests.h"

namespace {

constexpr uint32_t BaseSerial(int i) { return settings_testing::SerialOf(44, 0x100u + i); }
constexpr uint32_t RemoteSerial(int i) { return settings_testing::SerialOf(64, 0x100u + i); }

int Register(uint16_t port, int count) {
  httplodes_test::HttpClient client(port, 60000);
  for (int i = 0; i < count; ++i) {
    settings_testing::SettingsSpec spec = kestrel_testing::RecordingSpec();
    spec.name = "Bench " + std::to_string(i);
    spec.groups = {{"G1", {settings_testing::PipitA(RemoteSerial(i), "unit")}}};
    kestrel_testing::KestrelRequest request = kestrel_testing::SettingsPost(spec, 3, 5);
    request.serial = BaseSerial(i);
    const auto response = client.Exchange(request.http());
    if (response.status != 200) {
      std::fprintf(stderr, "settings post %d answered %d: %s\n", i, response.status,
                   response.body.c_str());
      return 1;
    }
  }
  return 0;
}

int CommitRate(const char* path, int seconds) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS bench_commit (id INTEGER PRIMARY KEY, v INTEGER)",
               nullptr, nullptr, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long commits = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO bench_commit (v) VALUES (1); COMMIT;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "commit failed: %s\n", sqlite3_errmsg(db));
      return 1;
    }
    ++commits;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_exec(db, "DROP TABLE bench_commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("%.0f\n", static_cast<double>(commits) / elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "register") {
    return Register(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  if (argc == 4 && std::string(argv[1]) == "commit-rate") {
    return CommitRate(argv[2], std::atoi(argv[3]));
  }
  std::fprintf(stderr, "usage: %s register <port> <count> | commit-rate <database> <seconds>\n",
               argv[0]);
  return 2;
}
