#include "ldx/plugin/db/statement_cache.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {
namespace {

struct Idle {
  std::string sql;     // as the caller gives it
  std::string tagged;  // as prepared: tag, id, sql
  sqlite3_stmt* stmt;
};

struct ThreadCache {
  sqlite3* db = nullptr;
  std::vector<Idle> idle;  // least recently used first
};

thread_local ThreadCache tls_cache;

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

// The cache, emptied when it last served another connection. What it held
// is not touched: that connection may be gone, and if not, its close
// finalizes them.
ThreadCache& CacheFor(sqlite3* db) {
  ThreadCache& cache = tls_cache;
  if (cache.db != db) {
    cache.idle.clear();
    cache.db = db;
  }
  return cache;
}

}  // namespace

CachedStatement::CachedStatement(sqlite3* db, const char* sql, int32_t code, int32_t subCode)
    : db_(db) {
  ThreadCache& cache = CacheFor(db);
  const auto found = std::find_if(cache.idle.rbegin(), cache.idle.rend(),
                                  [&](const Idle& entry) { return entry.sql == sql; });
  if (found != cache.idle.rend()) {
    if (StillOn(db, *found)) {
      sql_ = std::move(found->sql);
      tagged_ = std::move(found->tagged);
      stmt_ = found->stmt;
      reused_ = true;
      cache.idle.erase(std::next(found).base());
      return;
    }
    // The connection was closed since (finalizing them all) and this one
    // opened at its address: nothing kept is worth checking.
    cache.idle.clear();
  }
  sql_ = sql;
  tagged_ = NewTag() + sql_;
  stmt_ = detail::Prepare(db, tagged_.c_str(), code, subCode).release();
}

CachedStatement::~CachedStatement() {
  if (stmt_ == nullptr) return;  // text without a statement
  // The result repeats the last step's error, which the caller has had.
  (void)sqlite3_reset(stmt_);
  (void)sqlite3_clear_bindings(stmt_);
  ThreadCache& cache = CacheFor(db_);
  if (cache.idle.size() >= kStatementCacheSize) {
    if (StillOn(db_, cache.idle.front())) {
      (void)sqlite3_finalize(cache.idle.front().stmt);
      cache.idle.erase(cache.idle.begin());
    } else {
      cache.idle.clear();
    }
  }
  try {
    cache.idle.push_back({std::move(sql_), std::move(tagged_), stmt_});
  } catch (...) {
    (void)sqlite3_finalize(stmt_);  // out of memory: not kept
  }
}

size_t CachedStatementCount() { return tls_cache.idle.size(); }

}  // namespace Database
}  // namespace ldx
