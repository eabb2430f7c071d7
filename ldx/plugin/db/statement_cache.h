// Statements kept prepared between calls, so that a query run on every
// request is compiled once per connection instead of once per request.
//
// A statement is lent for one call (CachedStatement) and goes back reset,
// with its bindings cleared, on every path, so it holds no read transaction
// and nothing of one request reaches the next. Idle statements belong to the
// calling thread's cache, kept with the connection they were prepared on
// (the host lends each worker thread the same connection for its life; a
// thread that turns to another connection and back finds them again).
//
// Lifetime: the cache never decides that a connection is alive. It touches
// its statements only while a caller hands it that connection, and only
// after finding them in the connection's own statement list with their own
// text, which carries an id no other statement has (kCachedStatementTag).
// A connection is known by an id of the thread's cache, not by its address
// (a closed connection's address is soon another's): the id holds while
// the statements kept for it are still on the connection at that address,
// which they are exactly as long as it stays open.
// One of another connection that the size bound pushes out is forgotten,
// not finalized: its connection's close does that.
// Whoever closes the connection finalizes them: ldx::Database::Close, which
// Handle runs. A connection that runs cached statements must therefore be
// closed through Handle or Close; a plain sqlite3_close fails with
// SQLITE_BUSY while they are there. When the thread ends, the cache frees
// only its own memory.
//
// Thread-safety: each thread has its own cache; a connection is used by one
// thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {

// Idle statements a thread keeps at most; the least recently used goes.
inline constexpr size_t kStatementCacheSize = 64;

class CachedStatement {
 public:
  // The idle statement of `sql` on `db`, else a newly prepared one; a failed
  // prepare throws DatabaseException(code, subCode).
  CachedStatement(sqlite3* db, const char* sql, int32_t code, int32_t subCode);
  // Resets the statement, clears its bindings and gives it back.
  ~CachedStatement();
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* db() const { return db_; }
  // The connection's id in the calling thread's cache.
  uint64_t connection() const { return connection_; }
  // Whether it was kept from an earlier call on this connection: the
  // connection is then the one that call had, not another opened since at
  // its address.
  bool reused() const { return reused_; }

 private:
  void Lend();  // lists it as lent out; finalizes it when that fails

  sqlite3* db_;
  uint64_t connection_ = 0;  // db_'s id in the calling thread's cache
  std::string sql_;     // as the caller gives it
  std::string tagged_;  // as prepared: tag, id, sql
  sqlite3_stmt* stmt_ = nullptr;
  bool reused_ = false;
};

// The idle statements the calling thread keeps for `db` (for tests).
size_t CachedStatementCount(sqlite3* db);

// Exec of ldx/core/database.h with the statement kept prepared: the same
// codes (a failed step throws kExecFinalizeFailed, as its finalize did) and
// the same wait on a busy database.
void ExecCached(sqlite3* db, const CancelFlag* cancel, const char* sql, const Binder& binder);

}  // namespace Database
}  // namespace ldx
