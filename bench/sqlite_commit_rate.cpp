// How many write transactions per second SQLite commits on a database file
// in the server's mode (WAL, synchronous=FULL), one small insert each: the
// yardstick of the upload benchmarks. A scratch table is made and dropped.
//
//   sqlite_commit_rate <database> [seconds, default 5]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : "?");
  sqlite3_free(error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <database> [seconds]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  sqlite3_busy_timeout(db, 5000);
  bool ok = Exec(db, "PRAGMA journal_mode=WAL") && Exec(db, "PRAGMA synchronous=FULL") &&
            Exec(db, "CREATE TABLE IF NOT EXISTS bench_commit_rate (x INTEGER)");
  long commits = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (ok && elapsed < seconds) {
    ok = Exec(db, "BEGIN IMMEDIATE") && Exec(db, "INSERT INTO bench_commit_rate VALUES (1)") &&
         Exec(db, "COMMIT");
    ++commits;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ok = ok && Exec(db, "DROP TABLE bench_commit_rate");
  sqlite3_close(db);
  if (!ok) return 1;
  std::printf("%.1f\n", commits / elapsed);
  return 0;
}
