#include "ldx/plugin/db/statement_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {
namespace {

struct Idle {
  sqlite3* db;         // the connection it was prepared on
  uint64_t connection;  // that connection's id in this thread's cache
  std::string sql;     // as the caller gives it
  std::string tagged;  // as prepared: tag, id, sql
  sqlite3_stmt* stmt;
};

// Least recently used first. A thread that turns from one connection to
// another and back finds the first one's statements again.
thread_local std::vector<Idle> tls_idle;
// Lent out now, newest last: their connections are in use, so open.
thread_local std::vector<const CachedStatement*> tls_lent;
// Ids of this thread's connections; 0 is none.
thread_local uint64_t tls_last_connection = 0;

// The id that makes a cached statement's text its own: a random number
// drawn once per copy of this library, and a counter.
std::string NewTag() {
  static const uint64_t nonce = [] {
    std::random_device random;
    return (uint64_t{random()} << 32) ^ random();
  }();
  static std::atomic<uint64_t> counter{0};
  char tag[64];
  std::snprintf(tag, sizeof tag, "%s%016" PRIx64 "-%" PRIu64 "*/ ", kCachedStatementTag, nonce,
                counter.fetch_add(1, std::memory_order_relaxed));
  return tag;
}

// Whether `entry` is still a statement of `db` with its own text: the
// connection may have been closed (finalizing it) and another opened at the
// same address since it was kept.
bool StillOn(sqlite3* db, const Idle& entry) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
    if (s != entry.stmt) continue;
    const char* sql = sqlite3_sql(s);
    return sql != nullptr && entry.tagged == sql;
  }
  return false;
}

// The id of the connection now at `db`. An address tells nothing once its
// connection has closed and another has opened there, so a connection is
// known by its kept statements instead: their texts are unique and they live
// exactly as long as it does. The statements kept for one address always
// belong to one connection (each call settles it before anything is kept),
// so one of them shows whether that connection is still the one there; when
// it is not, its close finalized them all and they are forgotten. A
// connection with nothing kept or lent gets a new id.
uint64_t ConnectionAt(sqlite3* db, std::vector<Idle>& idle) {
  for (const CachedStatement* lent : tls_lent) {
    if (lent->db() == db) return lent->connection();
  }
  const auto kept =
      std::find_if(idle.rbegin(), idle.rend(), [&](const Idle& e) { return e.db == db; });
  if (kept != idle.rend()) {
    if (StillOn(db, *kept)) return kept->connection;
    idle.erase(std::remove_if(idle.begin(), idle.end(), [&](const Idle& e) { return e.db == db; }),
               idle.end());
  }
  return ++tls_last_connection;
}

}  // namespace

CachedStatement::CachedStatement(sqlite3* db, const char* sql, int32_t code, int32_t subCode)
    : db_(db) {
  std::vector<Idle>& idle = tls_idle;
  connection_ = ConnectionAt(db, idle);
  const auto found = std::find_if(idle.rbegin(), idle.rend(), [&](const Idle& entry) {
    return entry.connection == connection_ && entry.sql == sql;
  });
  if (found != idle.rend()) {
    sql_ = std::move(found->sql);
    tagged_ = std::move(found->tagged);
    stmt_ = found->stmt;
    reused_ = true;
    idle.erase(std::next(found).base());
    Lend();
    return;
  }
  sql_ = sql;
  tagged_ = NewTag() + sql_;
  stmt_ = detail::Prepare(db, tagged_.c_str(), code, subCode).release();
  // SQLite keeps the text up to the end of the first statement: what follows
  // it (a space after the semicolon) is not there to compare later.
  if (const char* kept = sqlite3_sql(stmt_); kept != nullptr) tagged_ = kept;
  Lend();
}

void CachedStatement::Lend() {
  try {
    tls_lent.push_back(this);
  } catch (...) {
    (void)sqlite3_finalize(stmt_);  // out of memory: neither lent nor kept
    throw;
  }
}

CachedStatement::~CachedStatement() {
  tls_lent.erase(std::find(tls_lent.rbegin(), tls_lent.rend(), this).base() - 1);
  if (stmt_ == nullptr) return;  // text without a statement
  // The result repeats the last step's error, which the caller has had.
  (void)sqlite3_reset(stmt_);
  (void)sqlite3_clear_bindings(stmt_);
  std::vector<Idle>& idle = tls_idle;
  if (idle.size() >= kStatementCacheSize) {
    // Only a statement of the connection in hand may be touched: another
    // may be gone. One of another connection is left to its close.
    if (idle.front().connection == connection_) (void)sqlite3_finalize(idle.front().stmt);
    idle.erase(idle.begin());
  }
  try {
    idle.push_back({db_, connection_, std::move(sql_), std::move(tagged_), stmt_});
  } catch (...) {
    (void)sqlite3_finalize(stmt_);  // out of memory: not kept
  }
}

size_t CachedStatementCount(sqlite3* db) {
  const uint64_t connection = ConnectionAt(db, tls_idle);
  return static_cast<size_t>(std::count_if(tls_idle.begin(), tls_idle.end(), [&](const Idle& e) {
    return e.connection == connection;
  }));
}

void ExecCached(sqlite3* db, const CancelFlag* cancel, const char* sql, const Binder& binder) {
  const CachedStatement stmt(db, sql, kExecPrepareFailed, 0);
  int rc = sqlite3_reset(stmt.get());
  if (rc != SQLITE_OK) ThrowError(db, kExecResetFailed, 0, rc);
  if (binder) binder(stmt.get());
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_BUSY) {
    if (cancel != nullptr && cancel->load()) throw CancelException(kExecCancelledWhileBusy);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) ThrowError(db, kExecFinalizeFailed, 0, rc);
  if (cancel != nullptr && cancel->load()) throw CancelException(kExecCancelledAfterRun);
}

}  // namespace Database
}  // namespace ldx
