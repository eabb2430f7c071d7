// The baseline of the chart value benchmark: as many threads as wrk has
// connections read, with plain SQLite and through the indexes, the
// t_recdata rows a chart value page comes from (the newest two blocks at or
// before a random "last", two channels each), and count pages per second.
//
//   chart_value_raw <database> <threads> <seconds> <loggers> <blocks>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

// A read that fails would count as a page done in no time: the whole
// measurement is void.
[[noreturn]] void fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "chart_value_raw: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: chart_value_raw <database> <threads> <seconds> <loggers> <blocks>\n");
    return 2;
  }
  const char* path = argv[1];
  const int threads = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  const int loggers = std::atoi(argv[4]);
  const int blocks = std::atoi(argv[5]);
  std::atomic<long> pages{0};
  std::atomic<bool> stop{false};
  std::atomic<long> bytes{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fail(db, "open");
        return;
      }
      // The host leaves the database in WAL mode: the threads' first reads
      // race to set up its shared memory, and a read that meets the lock
      // must wait, not count as a page.
      sqlite3_busy_timeout(db, 5000);
      // The newest two blocks at or before `last`, found as a client that
      // knows the schema finds them: walking the time index down from
      // `last` and stopping at the second block of the logger, so that the
      // read costs the same whatever the length of the history (the logger
      // index would sort all of its blocks first).
      sqlite3_stmt* blocks_at = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT idx.id FROM t_recdata_index AS idx"
                         " INDEXED BY idx_recdata_index_first_data_time"
                         " WHERE idx.first_data_time <= ?2"
                         " AND idx.device_id = (SELECT id FROM t_device WHERE serial = ?1)"
                         " ORDER BY idx.first_data_time DESC LIMIT 2",
                         -1, &blocks_at, nullptr);
      sqlite3_stmt* rows = nullptr;
      sqlite3_prepare_v2(db, "SELECT record FROM t_recdata WHERE index_id = ? ORDER BY ch", -1,
                         &rows, nullptr);
      if (blocks_at == nullptr || rows == nullptr) fail(db, "prepare");
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      long local = 0, read = 0;
      char serial[9];
      while (!stop.load(std::memory_order_relaxed)) {
        std::snprintf(serial, sizeof serial, "%08X",
                      static_cast<unsigned>(random() % static_cast<unsigned>(loggers)) + 1u);
        const long long last = 1600000000LL + 60000LL +
                               static_cast<long long>(random() % (static_cast<unsigned>(blocks) * 60000u));
        sqlite3_bind_text(blocks_at, 1, serial, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(blocks_at, 2, last);
        int found;
        while ((found = sqlite3_step(blocks_at)) == SQLITE_ROW) {
          sqlite3_bind_int64(rows, 1, sqlite3_column_int64(blocks_at, 0));
          int row;
          while ((row = sqlite3_step(rows)) == SQLITE_ROW) read += sqlite3_column_bytes(rows, 0);
          if (row != SQLITE_DONE) fail(db, "read rows");
          sqlite3_reset(rows);
        }
        if (found != SQLITE_DONE) fail(db, "find blocks");
        sqlite3_reset(blocks_at);
        ++local;
      }
      pages += local;
      bytes += read;
      sqlite3_finalize(blocks_at);
      sqlite3_finalize(rows);
      sqlite3_close(db);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  std::printf("%.1f\n", static_cast<double>(pages.load()) / seconds);
  return bytes.load() > 0 ? 0 : 1;
}
