#include "HttpLodes/database_provider.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ldx/core/database.h"
#include "platform/utf.h"

namespace httplodes {
namespace {

using Clock = std::chrono::steady_clock;

// SQLite's own busy handler backs off to 100 ms sleeps, so under load a
// writer that arrived late wins against one that has been waiting long. Here
// every waiter polls in steps of at most one millisecond until the database
// layer's time-out.
struct BusyWait {
  Clock::time_point since;
};

int FairBusyHandler(void* state, int count) {
  auto* wait = static_cast<BusyWait*>(state);
  Clock::time_point now = Clock::now();
  if (count == 0) wait->since = now;
  if (now - wait->since >= std::chrono::milliseconds(ldx::Database::kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(count < 10 ? 100 * (count + 1) : 1000));
  return 1;
}

// The calling thread's connection, with the provider it belongs to.
struct ThreadConnection {
  uint64_t provider_id = 0;
  ldx::Database::Handle handle;
  std::unique_ptr<BusyWait> busy;  // outlives every call of the handler
};

thread_local ThreadConnection tls_connection;

std::atomic<uint64_t> next_provider_id{1};

bool RunPragma(sqlite3* db, const char* sql, std::string* result) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW && result != nullptr) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    *result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace

bool ConfigureConnection(sqlite3* db) {
  return RunPragma(db, "PRAGMA synchronous=FULL", nullptr);
}

DatabaseProvider::DatabaseProvider(std::string path)
    : path_(std::move(path)), id_(next_provider_id.fetch_add(1)) {}

std::unique_ptr<DatabaseProvider> DatabaseProvider::Open(const std::string& path,
                                                         std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    if (error != nullptr) *error = "no database file at " + path;
    return nullptr;
  }
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
  if (!handle) {
    if (error != nullptr) *error = "cannot open the database " + path;
    return nullptr;
  }
  // WAL mode is kept in the file; it needs a moment without other writers.
  std::string mode;
  if (!RunPragma(handle.get(), "PRAGMA journal_mode=WAL", &mode) || mode != "wal") {
    if (error != nullptr) {
      *error = "cannot switch " + path + " to WAL mode: " + sqlite3_errmsg(handle.get());
    }
    return nullptr;
  }
  return std::unique_ptr<DatabaseProvider>(new DatabaseProvider(path));
}

sqlite3* DatabaseProvider::GetHandle() {
  ThreadConnection& mine = tls_connection;
  if (mine.provider_id == id_ && mine.handle) return mine.handle.get();
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path_).c_str());
  if (!handle || !ConfigureConnection(handle.get())) return nullptr;
  auto busy = std::make_unique<BusyWait>();
  sqlite3_busy_handler(handle.get(), FairBusyHandler, busy.get());
  mine.handle = std::move(handle);  // closes a connection of an older provider
  mine.busy = std::move(busy);
  mine.provider_id = id_;
  return mine.handle.get();
}

}  // namespace httplodes
